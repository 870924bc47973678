#!/usr/bin/python3
"""A plain numpy evaluation of a TF.js graph model, in TF's own NHWC layout.

It follows TensorFlow's definitions of the ops directly and shares nothing with the ONNX
converter, so the two can check each other:

    from tfjs_reference import evaluate
    mask = evaluate("selfie.json", "selfie.bin", image)  # image: 1x256x256x3 RGB in 0..1
    heads = evaluate("nanodet.json", "nanodet.bin", image, ["Identity:0", "Identity_3:0"])  # 1x3x416x416

Works in float64; only the ops of the selfie-segmentation and NanoDet models are implemented.
"""
import base64
import json
import sys

import numpy as np


def read_weights(model, bin_path):
    data = np.fromfile(bin_path, np.uint8)
    consts, pos = {}, 0
    for group in model["weightsManifest"]:
        for entry in group["weights"]:
            size = int(np.prod(entry["shape"], dtype=np.int64))
            quant = entry.get("quantization") or {}
            kind = {"float16": "<f2", "uint8": "u1", "uint16": "<u2"}.get(quant.get("dtype"), entry["dtype"])
            kind = {"float32": "<f4", "int32": "<i4"}.get(kind, kind)
            nbytes = size * np.dtype(kind).itemsize
            values = data[pos:pos + nbytes].view(kind).astype(np.float64)
            pos += nbytes
            if quant.get("dtype") in ("uint8", "uint16"):
                values = values * quant["scale"] + quant["min"]
            consts[entry["name"]] = values.reshape(entry["shape"])
    return consts


def _ints(node, key):
    return [int(i) for i in node["attr"][key]["list"]["i"]]


def _text(node, key):
    return base64.b64decode(node["attr"][key]["s"]).decode()


def pad_same(x, kernel, stride):
    """Zero-pad an NHWC tensor as TF "SAME" does: any odd padding goes to the bottom / right."""
    widths = [(0, 0)]
    for size, k, s in zip(x.shape[1:3], kernel, stride):
        out = (size + s - 1) // s
        total = max(0, (out - 1) * s + k - size)
        widths.append((total // 2, total - total // 2))
    return np.pad(x, widths + [(0, 0)])


def windows(x, kh, kw, sh, sw):
    """Yield (i, j, slice) for every kernel offset: the input samples under tap (i, j) for every output."""
    out_h = (x.shape[1] - kh) // sh + 1
    out_w = (x.shape[2] - kw) // sw + 1
    for i in range(kh):
        for j in range(kw):
            yield i, j, x[:, i:i + sh * (out_h - 1) + 1:sh, j:j + sw * (out_w - 1) + 1:sw, :]


def conv2d(x, filt, stride, padding):
    """filt: [kh, kw, C_in, C_out]"""
    kh, kw = filt.shape[:2]
    if padding == "SAME":
        x = pad_same(x, (kh, kw), stride)
    return sum(patch @ filt[i, j] for i, j, patch in windows(x, kh, kw, *stride))


def depthwise_conv2d(x, filt, stride, padding):
    """filt: [kh, kw, C, M]; output channel c * M + m = input channel c filtered by [:, :, c, m]."""
    kh, kw, c, m = filt.shape
    if padding == "SAME":
        x = pad_same(x, (kh, kw), stride)
    total = sum(patch[..., :, None] * filt[i, j] for i, j, patch in windows(x, kh, kw, *stride))
    return total.reshape(*total.shape[:3], c * m)


def conv2d_backprop_input(out_shape, filt, dy, stride, padding):
    """The gradient of conv2d(x, filt) with respect to x, x of out_shape. filt: [kh, kw, C_x, C_dy].

    Every dy sample scatters dy @ filt[i, j]^T to the x sample that tap (i, j) read in the forward pass.
    """
    n, h, w, _ = out_shape
    kh, kw = filt.shape[:2]
    sh, sw = stride
    top = left = 0
    if padding == "SAME":
        top = max(0, (dy.shape[1] - 1) * sh + kh - h) // 2
        left = max(0, (dy.shape[2] - 1) * sw + kw - w) // 2
    span_h, span_w = (dy.shape[1] - 1) * sh + kh, (dy.shape[2] - 1) * sw + kw
    dx = np.zeros((n, max(span_h, top + h), max(span_w, left + w), filt.shape[2]))
    for i in range(kh):
        for j in range(kw):
            dx[:, i:i + sh * (dy.shape[1] - 1) + 1:sh, j:j + sw * (dy.shape[2] - 1) + 1:sw, :] += dy @ filt[i, j].T
    return dx[:, top:top + h, left:left + w, :]


def avg_pool(x, ksize, stride, padding):
    if padding != "VALID":
        raise ValueError("only VALID average pooling is implemented")
    kh, kw = ksize
    taps = list(windows(x, kh, kw, *stride))
    return sum(patch for _, _, patch in taps) / len(taps)


def max_pool(x, ksize, stride, padding):
    if padding != "VALID":
        raise ValueError("only VALID max pooling is implemented")
    return np.maximum.reduce([patch for _, _, patch in windows(x, *ksize, *stride)])


def sparse_to_dense(indices, shape, values, default):
    """tf.sparse_to_dense: `default` everywhere but at the rows of `indices`."""
    dense = np.full(shape.astype(int).reshape(-1), default)
    for row, value in zip(indices.reshape(-1, dense.ndim).astype(int), np.broadcast_to(values, len(indices))):
        dense[tuple(row)] = value
    return dense


def resize_bilinear(x, size, align_corners, half_pixel_centers):
    """tf.image.resize_bilinear: source coordinate per output row / column, then linear blend."""
    def axis(in_size, out_size):
        if align_corners and out_size > 1:
            scale = (in_size - 1) / (out_size - 1)
        else:
            scale = in_size / out_size
        dst = np.arange(out_size, dtype=np.float64)
        src = (dst + 0.5) * scale - 0.5 if half_pixel_centers else dst * scale
        floor = np.floor(src)
        lower = np.maximum(floor, 0).astype(int)
        upper = np.minimum(np.ceil(src), in_size - 1).astype(int)
        return lower, upper, src - floor

    (y0, y1, fy), (x0, x1, fx) = axis(x.shape[1], size[0]), axis(x.shape[2], size[1])
    fy, fx = fy[None, :, None, None], fx[None, None, :, None]
    top = x[:, y0][:, :, x0] * (1 - fx) + x[:, y0][:, :, x1] * fx
    bottom = x[:, y1][:, :, x0] * (1 - fx) + x[:, y1][:, :, x1] * fx
    return top * (1 - fy) + bottom * fy


def run_layout_op(node, a):
    """The ops that move values around without arithmetic."""
    op = node["op"]
    if op == "Identity":
        return a[0]
    if op == "Transpose":
        return np.transpose(a[0], a[1].astype(int))
    if op == "Reshape":
        return a[0].reshape(a[1].astype(int))
    if op in ("Pad", "PadV2"):
        return np.pad(a[0], a[1].astype(int), constant_values=a[2] if op == "PadV2" else 0)
    if op == "ConcatV2":
        return np.concatenate(a[:-1], axis=int(a[-1]))
    if op == "SparseToDense":
        return sparse_to_dense(*a)
    raise ValueError(f"{node['name']}: op {op} is not implemented")


def split_v(x, sizes, axis):
    return np.split(x, np.cumsum(sizes.astype(int))[:-1], axis=int(axis))


def evaluate(json_path, bin_path, image, outputs=None):
    """Run the graph on image (in the layout of its input) and return its first output, or with
    `outputs` (signature keys) a dict of those, each in its own layout, in float64."""
    with open(json_path, encoding="utf-8") as f:
        model = json.load(f)
    values = read_weights(model, bin_path)
    nodes = {n["name"]: n for n in model["modelTopology"]["node"]}
    (input_key,) = model["signature"]["inputs"]
    keys = outputs or [next(iter(model["signature"]["outputs"]))]
    values[input_key.split(":")[0]] = np.asarray(image, np.float64)

    def key(ref):  # "name" stands for "name:0"
        name, _, index = ref.partition(":")
        return name if index in ("", "0") else ref

    def run(node, a):
        op = node["op"]
        if op in ("Add", "AddV2"):
            return a[0] + a[1]
        if op == "AddN":
            return sum(a)
        if op == "Mul":
            return a[0] * a[1]
        if op == "Relu":
            return np.maximum(a[0], 0)
        if op == "Relu6":
            return np.clip(a[0], 0, 6)
        if op == "LeakyRelu":
            return np.where(a[0] > 0, a[0], a[0] * node["attr"]["alpha"]["f"])
        if op == "Sigmoid":
            return 0.5 * (1 + np.tanh(0.5 * a[0]))  # the logistic function, without overflow
        if op in ("Conv2D", "DepthwiseConv2dNative", "Conv2DBackpropInput", "AvgPool", "MaxPool"):
            if _text(node, "data_format") != "NHWC":
                raise ValueError(f"{node['name']}: only NHWC is implemented")
            stride = _ints(node, "strides")[1:3]
            padding = _text(node, "padding")
            if op == "Conv2D":
                return conv2d(a[0], a[1], stride, padding)
            if op == "DepthwiseConv2dNative":
                return depthwise_conv2d(a[0], a[1], stride, padding)
            if op == "Conv2DBackpropInput":
                return conv2d_backprop_input(a[0].astype(int).tolist(), a[1], a[2], stride, padding)
            pool = avg_pool if op == "AvgPool" else max_pool
            return pool(a[0], _ints(node, "ksize")[1:3], stride, padding)
        if op == "ResizeBilinear":
            attr = node["attr"]
            return resize_bilinear(a[0], a[1].astype(int).tolist(), attr["align_corners"].get("b", False),
                                   attr["half_pixel_centers"].get("b", False))
        return run_layout_op(node, a)

    # Depth-first over the inputs, without recursion.
    stack = [k.split(":")[0] for k in keys]
    while stack:
        name = stack[-1]
        if name in values:
            stack.pop()
            continue
        inputs = [key(i) for i in nodes[name].get("input", [])]
        missing = [i.split(":")[0] for i in inputs if i not in values]
        if missing:
            stack.extend(missing)
            continue
        node = nodes[name]
        if node["op"] == "SplitV":
            for k, part in enumerate(split_v(*[values[i] for i in inputs])):
                values[name if k == 0 else f"{name}:{k}"] = part
        else:
            values[name] = run(node, [values[i] for i in inputs])
        stack.pop()
    if outputs is None:
        return values[key(keys[0])]
    return {k: values[key(k)] for k in keys}


def main(argv):
    if len(argv) != 5:
        sys.exit("usage: tfjs_reference.py SRC_JSON SRC_BIN INPUT_NHWC.f32 OUTPUT.f32  (1x256x256x3 float32 in)")
    image = np.fromfile(argv[3], np.float32).reshape(1, 256, 256, 3)
    evaluate(argv[1], argv[2], image).astype(np.float32).tofile(argv[4])


if __name__ == "__main__":
    main(sys.argv)
