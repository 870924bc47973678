#!/usr/bin/python3
"""Convert a TF.js graph model (the selfie segmenter, the NanoDet detector) to ONNX for OpenCV dnn.

    tfjs_to_onnx.py SRC_JSON SRC_BIN OUT_ONNX

The ONNX graph's input is "input", NCHW (RGB in 0..1 for the segmenter), so that
cv::dnn::blobFromImage can feed it directly. A graph whose input is NHWC (the segmenter)
gets its rank-4 outputs in NCHW too; a graph whose input is already NCHW (the detector) keeps
its outputs' layouts. One output is named "mask", several keep their TF names.

Inside, every TF tensor is an ONNX tensor holding it with its axes permuted: the convolutions
and pools work in NCHW, a TF Transpose only changes the permutation, and a Transpose node is
emitted only where an op needs another layout. A zero or -inf Pad in front of a convolution
or a max pool becomes that op's own padding. Shape arithmetic on constants is folded.

Opset 13, emitted in the forms that OpenCV 4.6 imports: Relu6 as Relu(x) - Relu(x - 6),
explicit asymmetric pads for "SAME", GlobalAveragePool for the whole-map AvgPools, constants
broadcast in the operand's layout ([1, C, 1, 1] for 1-D operands of NCHW tensors), Slice
for SplitV.
"""
import base64
import json
import sys
from dataclasses import dataclass

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
INPUT_NAME = "input"
OUTPUT_NAME = "mask"  # the name of a graph's only output
NCHW = (0, 3, 1, 2)  # the permutation that takes NHWC to NCHW


def load_weights(model, bin_path):
    """Read the weights of the manifest from the .bin file, dequantised to float32 / int32."""
    groups = model["weightsManifest"]
    if len(groups) != 1 or len(groups[0]["paths"]) != 1:
        raise ValueError("expected the weights in one .bin file")
    data = open(bin_path, "rb").read()
    weights, offset = {}, 0
    for entry in groups[0]["weights"]:
        shape = entry["shape"]
        count = int(np.prod(shape, dtype=np.int64))
        quant = entry.get("quantization")
        stored = np.dtype(quant["dtype"] if quant else entry["dtype"]).newbyteorder("<")
        raw = np.frombuffer(data, stored, count, offset)
        offset += count * stored.itemsize
        if quant and quant["dtype"] == "float16":
            value = raw.astype(np.float32)
        elif quant:  # uint8 / uint16 affine quantisation
            value = raw.astype(np.float32) * np.float32(quant["scale"]) + np.float32(quant["min"])
        else:
            value = raw.copy()
        weights[entry["name"]] = value.astype(entry["dtype"]).reshape(shape)
    if offset != len(data):
        raise ValueError(f"weights use {offset} bytes but {bin_path} has {len(data)}")
    return weights


def attr_list(node, key):
    return [int(v) for v in node["attr"][key]["list"]["i"]]


def attr_string(node, key):
    return base64.b64decode(node["attr"][key]["s"]).decode()


def same_pads(size, kernel, stride):
    """TF "SAME": the extra row / column of padding goes at the end (bottom, right)."""
    out = -(-size // stride)
    total = max((out - 1) * stride + kernel - size, 0)
    return total // 2, total - total // 2


@dataclass(frozen=True)
class View:
    """How a TF tensor is held: ONNX tensor `name` is np.transpose(TF tensor, perm), except for
    padding still to apply: (begin, end) per ONNX axis, filled with `pad_value`."""
    name: str
    perm: tuple
    pads: tuple = None
    pad_value: float = 0.0


def inverse(perm):
    return tuple(int(i) for i in np.argsort(perm))


def tf_name(ref):
    """A node input "name:k" as the key of that output: "name" for output 0."""
    name, _, index = ref.partition(":")
    return name if index in ("", "0") else ref


class Converter:
    def __init__(self, model, weights):
        self.nodes_by_name = {n["name"]: n for n in model["modelTopology"]["node"]}
        self.weights = dict(weights)  # constants, and the values of folded nodes
        self.onnx_nodes, self.initializers, self.const_names = [], [], set()
        self.shape = {}  # shape of every converted ONNX tensor
        self.views = {}  # TF tensor -> View
        self.transposed = {}  # (ONNX tensor, perm) -> the Transpose already emitted
        self.tf_outputs = [k.split(":")[0] for k in model["signature"]["outputs"]]
        self.nhwc_graph = True

    # -- helpers ----------------------------------------------------------------------
    def const(self, name, value):
        if name not in self.const_names:
            self.const_names.add(name)
            self.initializers.append(numpy_helper.from_array(np.asarray(value), name))
        return name

    def emit(self, op, inputs, output, shape, **attrs):
        self.onnx_nodes.append(helper.make_node(op, inputs, [output], name=output, **attrs))
        self.shape[output] = tuple(int(d) for d in shape)
        return output

    def is_const(self, tf):
        return tf in self.weights

    def weight(self, tf):
        return self.weights[tf]

    def permuted(self, tf, perm):
        """The ONNX tensor holding TF tensor `tf` as np.transpose(tf, perm); pending pads not allowed."""
        view = self.views[tf]
        if view.pads is not None:
            raise ValueError(f"{tf}: a Pad that feeds no convolution or pool is not supported")
        perm = tuple(perm)
        if view.perm == perm:
            return view.name
        # onnx[j] = tf[view.perm[j]]; wanted[i] = tf[perm[i]] = onnx[q[i]]
        q = tuple(inverse(view.perm)[p] for p in perm)
        key = (view.name, q)
        if key not in self.transposed:
            shape = [self.shape[view.name][i] for i in q]
            self.transposed[key] = self.emit("Transpose", [view.name], f"{view.name}/perm{''.join(map(str, q))}",
                                             shape, perm=list(q))
        return self.transposed[key]

    def as_tf(self, tf):
        return self.permuted(tf, range(len(self.views[tf].perm)))

    def spatial_input(self, tf, pad_value):
        """An NHWC op's input in NCHW, with the padding of a Pad in front of it taken over:
        (ONNX name, [top, left, bottom, right])."""
        view = self.views[tf]
        if view.pads is None:
            return self.permuted(tf, NCHW), [0, 0, 0, 0]
        if view.pad_value != pad_value:
            raise ValueError(f"{tf}: padding with {view.pad_value} in front of this op is not supported")
        q = tuple(inverse(view.perm)[p] for p in NCHW)  # NCHW axis i is ONNX axis q[i]
        pads = [view.pads[a] for a in q]
        if pads[0] != (0, 0) or pads[1] != (0, 0):
            raise ValueError(f"{tf}: only spatial padding is supported")
        unpadded = View(view.name, view.perm)
        self.views[tf + "/unpadded"] = unpadded
        name = self.permuted(tf + "/unpadded", NCHW)
        return name, [pads[2][0], pads[3][0], pads[2][1], pads[3][1]]

    def nchw_result(self, node, out):
        self.views[node["name"]] = View(out, NCHW)
        return out

    def attr_padding(self, node, in_hw, kernel_hw, strides):
        padding = attr_string(node, "padding")
        if padding == "VALID":
            return [0, 0, 0, 0]
        if padding != "SAME":
            raise ValueError(f"{node['name']}: padding {padding} is not supported")
        (top, bottom), (left, right) = [same_pads(s, k, st) for s, k, st in zip(in_hw, kernel_hw, strides)]
        return [top, left, bottom, right]

    def spatial_pads(self, node, x, extra, kernel_hw, strides):
        """The pads of an NHWC op on NCHW tensor `x` that a Pad in front already padded by `extra`."""
        _, _, h, w = self.shape[x]
        in_hw = (h + extra[0] + extra[2], w + extra[1] + extra[3])
        own = self.attr_padding(node, in_hw, kernel_hw, strides)
        return [a + b for a, b in zip(own, extra)]

    def check_layout(self, node):
        if "data_format" in node["attr"] and attr_string(node, "data_format") != "NHWC":
            raise ValueError(f"{node['name']}: only NHWC is supported")
        if "dilations" in node["attr"] and set(attr_list(node, "dilations")) != {1}:
            raise ValueError(f"{node['name']}: dilations are not supported")

    @staticmethod
    def conv_out_hw(in_hw, kernel_hw, strides, pads):
        (h, w), (kh, kw), (sh, sw) = in_hw, kernel_hw, strides
        return (h + pads[0] + pads[2] - kh) // sh + 1, (w + pads[1] + pads[3] - kw) // sw + 1

    # -- one function per op kind ---------------------------------------------------------
    def placeholder(self, node):
        dims = [int(d["size"]) for d in node["attr"]["shape"]["shape"]["dim"]]
        self.nhwc_graph = len(dims) == 4 and dims[3] in (1, 3) and dims[1] not in (1, 3)
        perm = NCHW if self.nhwc_graph else tuple(range(len(dims)))
        shape = [dims[p] for p in perm]
        self.graph_input = helper.make_tensor_value_info(INPUT_NAME, TensorProto.FLOAT, shape)
        self.shape[INPUT_NAME] = tuple(shape)
        self.views[node["name"]] = View(INPUT_NAME, perm)

    def conv(self, node, onnx_filter, c_out, group=1):
        self.check_layout(node)
        x, extra = self.spatial_input(node["input"][0], 0.0)
        kh, kw = onnx_filter.shape[2:]
        strides = attr_list(node, "strides")[1:3]
        pads = self.spatial_pads(node, x, extra, (kh, kw), strides)
        n, _, h, w = self.shape[x]
        weight = self.const(node["name"] + "/weight", onnx_filter)
        attrs = dict(kernel_shape=[kh, kw], strides=strides, pads=pads)
        if group != 1:
            attrs["group"] = group
        shape = (n, c_out, *self.conv_out_hw((h, w), (kh, kw), strides, pads))
        return self.nchw_result(node, self.emit("Conv", [x, weight], node["name"], shape, **attrs))

    def conv2d(self, node):
        filt = self.weight(node["input"][1])  # [kh, kw, C_in, C_out]
        return self.conv(node, filt.transpose(3, 2, 0, 1), filt.shape[3])

    def depthwise_conv2d(self, node):
        filt = self.weight(node["input"][1])  # [kh, kw, C, M]
        kh, kw, c, m = filt.shape
        # output channel c * M + m holds input channel c times filter [:, :, c, m]
        return self.conv(node, filt.reshape(kh, kw, c * m).transpose(2, 0, 1)[:, None], c * m, group=c)

    def conv2d_backprop_input(self, node):
        self.check_layout(node)
        sizes_name, filter_name, x_name = node["input"]
        out_n, out_h, out_w, out_c = self.weight(sizes_name).astype(int).tolist()
        filt = self.weight(filter_name)  # [kh, kw, C_out, C_in]
        kh, kw = filt.shape[:2]
        x = self.permuted(x_name, NCHW)
        strides = attr_list(node, "strides")[1:3]
        _, _, h, w = self.shape[x]
        # the pads of the forward convolution that maps the output size back to the input size
        pads = self.attr_padding(node, (out_h, out_w), (kh, kw), strides)
        full_h = (h - 1) * strides[0] + kh - pads[0] - pads[2]
        full_w = (w - 1) * strides[1] + kw - pads[1] - pads[3]
        attrs = dict(kernel_shape=[kh, kw], strides=strides, pads=pads)
        if (out_h, out_w) != (full_h, full_w):
            attrs["output_padding"] = [out_h - full_h, out_w - full_w]
        weight = self.const(node["name"] + "/weight", filt.transpose(3, 2, 0, 1))  # no kernel flip
        out = self.emit("ConvTranspose", [x, weight], node["name"], (out_n, out_c, out_h, out_w), **attrs)
        return self.nchw_result(node, out)

    def binary(self, node, op):
        """An elementwise op in the layout of its first non-constant operand."""
        tensors = [i for i in node["input"] if not self.is_const(i)]
        if not tensors:
            raise ValueError(f"{node['name']}: an op on constants only that cannot be folded")
        perm = self.views[tensors[0]].perm
        names, shapes = [], []
        for i in node["input"]:
            if self.is_const(i):
                value = self.weight(i).astype(np.float32)
                if value.ndim > len(perm):
                    raise ValueError(f"constant {i} of rank {value.ndim} is not supported")
                value = value.reshape((1,) * (len(perm) - value.ndim) + value.shape).transpose(perm)
                names.append(self.const(i if perm == NCHW else f"{i}/{''.join(map(str, perm))}", value))
                shapes.append(value.shape)
            else:
                names.append(self.permuted(i, perm))
                shapes.append(self.shape[names[-1]])
        shape = tuple(max(dims) for dims in zip(*shapes))
        self.views[node["name"]] = View(self.emit(op, names, node["name"], shape), perm)

    def add(self, node):
        return self.binary(node, "Add")

    def mul(self, node):
        return self.binary(node, "Mul")

    def add_n(self, node):
        perm = self.views[node["input"][0]].perm
        inputs = [self.permuted(i, perm) for i in node["input"]]
        self.views[node["name"]] = View(self.emit("Sum", inputs, node["name"], self.shape[inputs[0]]), perm)

    def unary(self, node, op, **attrs):
        x = node["input"][0]
        perm = self.views[x].perm
        x = self.permuted(x, perm)
        self.views[node["name"]] = View(self.emit(op, [x], node["name"], self.shape[x], **attrs), perm)

    def relu(self, node):
        return self.unary(node, "Relu")

    def sigmoid(self, node):
        return self.unary(node, "Sigmoid")

    def leaky_relu(self, node):
        return self.unary(node, "LeakyRelu", alpha=float(node["attr"]["alpha"]["f"]))

    def identity(self, node):
        self.views[node["name"]] = self.views[node["input"][0]]

    def relu6(self, node):
        """min(max(x, 0), 6) == Relu(x) - Relu(x - 6); OpenCV 4.6 imports neither Clip nor Min here."""
        perm = self.views[node["input"][0]].perm
        x = self.permuted(node["input"][0], perm)
        name, shape = node["name"], self.shape[x]
        six = self.const(name + "/minus_six", np.full((1,) * len(shape), -6.0, np.float32))
        low = self.emit("Relu", [x], name + "/relu", shape)
        shifted = self.emit("Add", [x, six], name + "/shifted", shape)
        high = self.emit("Relu", [shifted], name + "/relu_shifted", shape)
        self.views[name] = View(self.emit("Sub", [low, high], name, shape), perm)

    def avg_pool(self, node):
        self.check_layout(node)
        x = self.permuted(node["input"][0], NCHW)
        n, c, h, w = self.shape[x]
        if attr_list(node, "ksize")[1:3] != [h, w] or attr_string(node, "padding") != "VALID":
            raise ValueError(f"{node['name']}: only an AvgPool over the whole map is supported")
        return self.nchw_result(node, self.emit("GlobalAveragePool", [x], node["name"], (n, c, 1, 1)))

    def max_pool(self, node):
        """ONNX MaxPool ignores its padding, as a -inf Pad in front does."""
        self.check_layout(node)
        x, extra = self.spatial_input(node["input"][0], -np.inf)
        kernel, strides = attr_list(node, "ksize")[1:3], attr_list(node, "strides")[1:3]
        pads = self.spatial_pads(node, x, extra, kernel, strides)
        n, c, h, w = self.shape[x]
        shape = (n, c, *self.conv_out_hw((h, w), kernel, strides, pads))
        out = self.emit("MaxPool", [x], node["name"], shape, kernel_shape=kernel, strides=strides, pads=pads)
        return self.nchw_result(node, out)

    def resize_bilinear(self, node):
        attr = node["attr"]
        if not attr["half_pixel_centers"].get("b") or attr["align_corners"].get("b"):
            raise ValueError(f"{node['name']}: only half_pixel_centers without align_corners is supported")
        x = self.permuted(node["input"][0], NCHW)
        n, c, _, _ = self.shape[x]
        height, width = self.weight(node["input"][1]).astype(int).tolist()
        name = node["name"]
        roi = self.const(name + "/roi", np.zeros(0, np.float32))
        scales = self.const(name + "/scales", np.zeros(0, np.float32))
        sizes = self.const(name + "/sizes", np.array([n, c, height, width], np.int64))
        out = self.emit("Resize", [x, roi, scales, sizes], name, (n, c, height, width), mode="linear",
                        coordinate_transformation_mode="half_pixel")
        return self.nchw_result(node, out)

    def pad(self, node):
        """Kept pending: the convolution or pool it feeds takes it over."""
        view = self.views[node["input"][0]]
        if view.pads is not None:
            raise ValueError(f"{node['name']}: a Pad of a Pad is not supported")
        paddings = self.weight(node["input"][1]).astype(int)
        value = float(self.weight(node["input"][2])) if len(node["input"]) > 2 else 0.0
        pads = tuple(tuple(paddings[p]) for p in view.perm)  # per ONNX axis
        self.views[node["name"]] = View(view.name, view.perm, pads, value)

    def transpose(self, node):
        view = self.views[node["input"][0]]
        p = self.weight(node["input"][1]).astype(int)
        # tf_out[i] = tf_in[p[i]], onnx[j] = tf_in[view.perm[j]] = tf_out[inverse(p)[view.perm[j]]]
        perm = tuple(inverse(p)[a] for a in view.perm)
        self.views[node["name"]] = View(view.name, perm, view.pads, view.pad_value)

    def concat(self, node):
        *inputs, axis_name = node["input"]
        perm = self.views[inputs[0]].perm
        axis = int(self.weight(axis_name)) % len(perm)
        names = [self.permuted(i, perm) for i in inputs]
        onnx_axis = perm.index(axis)
        shape = list(self.shape[names[0]])
        shape[onnx_axis] = sum(self.shape[n][onnx_axis] for n in names)
        self.views[node["name"]] = View(self.emit("Concat", names, node["name"], shape, axis=onnx_axis), perm)

    def split_v(self, node):
        x_name, sizes_name, axis_name = node["input"]
        perm = self.views[x_name].perm
        x = self.permuted(x_name, perm)
        axis = perm.index(int(self.weight(axis_name)) % len(perm))
        start = 0
        for k, size in enumerate(self.weight(sizes_name).astype(int).tolist()):
            out, name = (node["name"], node["name"]) if k == 0 else (f"{node['name']}:{k}", f"{node['name']}/{k}")
            shape = list(self.shape[x])
            shape[axis] = size
            consts = [self.const(f"{name}/{what}", np.array([v], np.int64))
                      for what, v in (("starts", start), ("ends", start + size), ("axes", axis))]
            self.views[out] = View(self.emit("Slice", [x, *consts], name, shape), perm)
            start += size

    def reshape(self, node):
        x = self.as_tf(node["input"][0])
        target = self.weight(node["input"][1]).astype(np.int64)
        shape = list(target)
        if -1 in shape:
            known = int(np.prod([d for d in shape if d != -1]))
            shape[shape.index(-1)] = int(np.prod(self.shape[x])) // known
        shape_const = self.const(node["name"] + "/shape", target)
        out = self.emit("Reshape", [x, shape_const], node["name"], shape)
        self.views[node["name"]] = View(out, tuple(range(len(shape))))

    HANDLERS = {
        "Placeholder": placeholder,
        "Conv2D": conv2d,
        "DepthwiseConv2dNative": depthwise_conv2d,
        "Conv2DBackpropInput": conv2d_backprop_input,
        "Add": add,
        "AddV2": add,
        "AddN": add_n,
        "Mul": mul,
        "Relu": relu,
        "Relu6": relu6,
        "LeakyRelu": leaky_relu,
        "Sigmoid": sigmoid,
        "Identity": identity,
        "AvgPool": avg_pool,
        "MaxPool": max_pool,
        "ResizeBilinear": resize_bilinear,
        "Pad": pad,
        "PadV2": pad,
        "Transpose": transpose,
        "ConcatV2": concat,
        "SplitV": split_v,
        "Reshape": reshape,
    }

    # Ops on constants only, computed here: the shape arithmetic of a graph converted from ONNX.
    FOLDED = {
        "Add": lambda a, b: a + b,
        "AddV2": lambda a, b: a + b,
        "SparseToDense": lambda indices, shape, values, default: sparse_to_dense(indices, shape, values, default),
    }

    # -- graph ----------------------------------------------------------------------------
    def convert_node(self, tf_output):
        """Convert a node after its inputs (depth-first, so the ONNX nodes come out in topological order)."""
        pending = [(tf_output, False)]
        while pending:
            name, inputs_done = pending.pop()
            node = self.nodes_by_name[name]
            if name in self.views or name in self.weights or node["op"] == "Const":
                continue
            inputs = [tf_name(i) for i in node.get("input", [])]
            if not inputs_done:
                pending.append((name, True))
                pending.extend((i.split(":")[0], False) for i in reversed(inputs))
                continue
            if inputs and node["op"] in self.FOLDED and all(self.is_const(i) for i in inputs):
                self.weights[name] = self.FOLDED[node["op"]](*[self.weight(i) for i in inputs])
                continue
            handler = self.HANDLERS.get(node["op"])
            if handler is None:
                raise ValueError(f"{name}: op {node['op']} is not supported")
            handler(self, dict(node, input=inputs, attr=node.get("attr", {})))

    def output(self, tf, onnx_name):
        """Graph output `onnx_name` for TF tensor `tf`: NCHW for a rank-4 output of an NHWC graph."""
        rank = len(self.views[tf].perm)
        name = self.permuted(tf, NCHW if self.nhwc_graph and rank == 4 else range(rank))
        for node in self.onnx_nodes:
            node.input[:] = [onnx_name if i == name else i for i in node.input]
            node.output[:] = [onnx_name if o == name else o for o in node.output]
        self.shape[onnx_name] = self.shape[name]
        return helper.make_tensor_value_info(onnx_name, TensorProto.FLOAT, list(self.shape[onnx_name]))

    def convert(self):
        for tf in self.tf_outputs:
            self.convert_node(tf)
        names = [OUTPUT_NAME] if len(self.tf_outputs) == 1 else self.tf_outputs
        outputs = [self.output(tf, name) for tf, name in zip(self.tf_outputs, names)]
        graph = helper.make_graph(self.onnx_nodes, "tfjs_graph", [self.graph_input], outputs,
                                  initializer=self.initializers)
        model = helper.make_model(graph, producer_name="mistlens-tfjs-to-onnx",
                                  opset_imports=[helper.make_opsetid("", OPSET)])
        onnx.checker.check_model(model)
        return model


def sparse_to_dense(indices, shape, values, default):
    dense = np.full(np.asarray(shape, np.int64).reshape(-1), default, dtype=np.asarray(values).dtype)
    if np.size(indices):
        dense[tuple(np.asarray(indices, np.int64).reshape(np.size(indices) // dense.ndim, dense.ndim).T)] = values
    return dense


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: tfjs_to_onnx.py SRC_JSON SRC_BIN OUT_ONNX")
    src_json, src_bin, out_onnx = argv[1:]
    with open(src_json, encoding="utf-8") as f:
        model = json.load(f)
    converted = Converter(model, load_weights(model, src_bin)).convert()
    onnx.save(converted, out_onnx)


if __name__ == "__main__":
    main(sys.argv)
