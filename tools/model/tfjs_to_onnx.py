#!/usr/bin/python3
"""Convert the selfie-segmentation TF.js graph model to ONNX for OpenCV dnn.

    tfjs_to_onnx.py SRC_JSON SRC_BIN OUT_ONNX

The TF.js graph works in NHWC; the ONNX graph works in NCHW throughout, with input
"input" (1x3x256x256, RGB in 0..1) and output "mask" (1x1x256x256, probability in 0..1),
so that cv::dnn::blobFromImage can feed it directly. Opset 13, emitted in the forms that
OpenCV 4.6 imports: Relu6 as Relu(x) - Relu(x - 6), explicit asymmetric pads for "SAME",
GlobalAveragePool for the whole-map AvgPools, [1, C, 1, 1] constants for 1-D operands.
"""
import base64
import json
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
INPUT_NAME = "input"
OUTPUT_NAME = "mask"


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


class Converter:
    def __init__(self, model, weights):
        self.nodes_by_name = {n["name"]: n for n in model["modelTopology"]["node"]}
        self.weights = weights
        self.onnx_nodes, self.initializers, self.const_names = [], [], set()
        self.shape = {}  # NCHW shape of every converted tensor
        self.names = {}  # TF node name -> ONNX tensor name
        signature = model["signature"]
        (self.tf_output,) = [k.split(":")[0] for k in signature["outputs"]]

    # -- helpers ----------------------------------------------------------------------
    def out_name(self, node):
        return OUTPUT_NAME if node["name"] == self.tf_output else node["name"]

    def const(self, name, value):
        if name not in self.const_names:
            self.const_names.add(name)
            self.initializers.append(numpy_helper.from_array(np.asarray(value), name))
        return name

    def emit(self, op, inputs, output, **attrs):
        self.onnx_nodes.append(helper.make_node(op, inputs, [output], name=output, **attrs))
        return output

    def is_const(self, tf_name):
        return self.nodes_by_name[tf_name]["op"] == "Const"

    def weight(self, tf_name):
        return self.weights[tf_name]

    def operand(self, tf_name):
        """An Add / Mul operand: a converted tensor, or a constant shaped to broadcast in NCHW."""
        if not self.is_const(tf_name):
            return self.names[tf_name], self.shape[self.names[tf_name]]
        value = self.weight(tf_name).astype(np.float32)
        if value.ndim > 1:
            raise ValueError(f"constant {tf_name} of rank {value.ndim} is not supported")
        value = value.reshape(1, -1, 1, 1)  # a per-channel vector, or a scalar
        return self.const(tf_name, value), value.shape

    def spatial_pads(self, node, in_hw, kernel_hw, strides):
        padding = attr_string(node, "padding")
        if padding == "VALID":
            return [0, 0, 0, 0]
        if padding != "SAME":
            raise ValueError(f"{node['name']}: padding {padding} is not supported")
        (top, bottom), (left, right) = [same_pads(s, k, st) for s, k, st in zip(in_hw, kernel_hw, strides)]
        return [top, left, bottom, right]

    def check_layout(self, node):
        if "data_format" in node["attr"] and attr_string(node, "data_format") != "NHWC":
            raise ValueError(f"{node['name']}: only NHWC is supported")
        if "dilations" in node["attr"] and set(attr_list(node, "dilations")) != {1}:
            raise ValueError(f"{node['name']}: dilations are not supported")

    # -- one function per op kind ---------------------------------------------------------
    def placeholder(self, node):
        dims = [int(d["size"]) for d in node["attr"]["shape"]["shape"]["dim"]]
        n, h, w, c = dims
        self.graph_input = helper.make_tensor_value_info(INPUT_NAME, TensorProto.FLOAT, [n, c, h, w])
        self.shape[INPUT_NAME] = (n, c, h, w)
        return INPUT_NAME

    def conv2d(self, node):
        self.check_layout(node)
        x = self.names[node["input"][0]]
        filt = self.weight(node["input"][1])  # [kh, kw, C_in, C_out]
        kh, kw, _, c_out = filt.shape
        strides = attr_list(node, "strides")[1:3]
        n, _, h, w = self.shape[x]
        pads = self.spatial_pads(node, (h, w), (kh, kw), strides)
        weight = self.const(node["name"] + "/weight", filt.transpose(3, 2, 0, 1))
        out = self.emit("Conv", [x, weight], self.out_name(node), kernel_shape=[kh, kw], strides=strides, pads=pads)
        self.shape[out] = (n, c_out, *self.conv_out_hw((h, w), (kh, kw), strides, pads))
        return out

    def depthwise_conv2d(self, node):
        self.check_layout(node)
        x = self.names[node["input"][0]]
        filt = self.weight(node["input"][1])  # [kh, kw, C, M]
        kh, kw, c, m = filt.shape
        strides = attr_list(node, "strides")[1:3]
        n, _, h, w = self.shape[x]
        pads = self.spatial_pads(node, (h, w), (kh, kw), strides)
        # output channel c * M + m holds input channel c times filter [:, :, c, m]
        onnx_filter = filt.reshape(kh, kw, c * m).transpose(2, 0, 1)[:, None]
        weight = self.const(node["name"] + "/weight", onnx_filter)
        out = self.emit("Conv", [x, weight], self.out_name(node), kernel_shape=[kh, kw], strides=strides, pads=pads,
                        group=c)
        self.shape[out] = (n, c * m, *self.conv_out_hw((h, w), (kh, kw), strides, pads))
        return out

    @staticmethod
    def conv_out_hw(in_hw, kernel_hw, strides, pads):
        (h, w), (kh, kw), (sh, sw) = in_hw, kernel_hw, strides
        return (h + pads[0] + pads[2] - kh) // sh + 1, (w + pads[1] + pads[3] - kw) // sw + 1

    def conv2d_backprop_input(self, node):
        self.check_layout(node)
        sizes_name, filter_name, x_name = node["input"]
        out_n, out_h, out_w, out_c = self.weight(sizes_name).tolist()
        filt = self.weight(filter_name)  # [kh, kw, C_out, C_in]
        kh, kw = filt.shape[:2]
        x = self.names[x_name]
        strides = attr_list(node, "strides")[1:3]
        _, _, h, w = self.shape[x]
        # the pads of the forward convolution that maps the output size back to the input size
        pads = self.spatial_pads(node, (out_h, out_w), (kh, kw), strides)
        full_h = (h - 1) * strides[0] + kh - pads[0] - pads[2]
        full_w = (w - 1) * strides[1] + kw - pads[1] - pads[3]
        attrs = dict(kernel_shape=[kh, kw], strides=strides, pads=pads)
        if (out_h, out_w) != (full_h, full_w):
            attrs["output_padding"] = [out_h - full_h, out_w - full_w]
        weight = self.const(node["name"] + "/weight", filt.transpose(3, 2, 0, 1))  # no kernel flip
        out = self.emit("ConvTranspose", [x, weight], self.out_name(node), **attrs)
        self.shape[out] = (out_n, out_c, out_h, out_w)
        return out

    def binary(self, node, op):
        (a, shape_a), (b, shape_b) = [self.operand(i) for i in node["input"]]
        out = self.emit(op, [a, b], self.out_name(node))
        self.shape[out] = tuple(max(p, q) for p, q in zip(shape_a, shape_b))
        return out

    def add(self, node):
        return self.binary(node, "Add")

    def mul(self, node):
        return self.binary(node, "Mul")

    def add_n(self, node):
        inputs = [self.names[i] for i in node["input"]]
        out = self.emit("Sum", inputs, self.out_name(node))
        self.shape[out] = self.shape[inputs[0]]
        return out

    def unary(self, node, op):
        x = self.names[node["input"][0]]
        out = self.emit(op, [x], self.out_name(node))
        self.shape[out] = self.shape[x]
        return out

    def relu(self, node):
        return self.unary(node, "Relu")

    def sigmoid(self, node):
        return self.unary(node, "Sigmoid")

    def relu6(self, node):
        """min(max(x, 0), 6) == Relu(x) - Relu(x - 6); OpenCV 4.6 imports neither Clip nor Min here."""
        x = self.names[node["input"][0]]
        name = node["name"]
        six = self.const(name + "/minus_six", np.full((1, 1, 1, 1), -6.0, np.float32))
        low = self.emit("Relu", [x], name + "/relu")
        shifted = self.emit("Add", [x, six], name + "/shifted")
        high = self.emit("Relu", [shifted], name + "/relu_shifted")
        out = self.emit("Sub", [low, high], self.out_name(node))
        self.shape[out] = self.shape[x]
        return out

    def avg_pool(self, node):
        self.check_layout(node)
        x = self.names[node["input"][0]]
        n, c, h, w = self.shape[x]
        if attr_list(node, "ksize")[1:3] != [h, w] or attr_string(node, "padding") != "VALID":
            raise ValueError(f"{node['name']}: only an AvgPool over the whole map is supported")
        out = self.emit("GlobalAveragePool", [x], self.out_name(node))
        self.shape[out] = (n, c, 1, 1)
        return out

    def resize_bilinear(self, node):
        attr = node["attr"]
        if not attr["half_pixel_centers"].get("b") or attr["align_corners"].get("b"):
            raise ValueError(f"{node['name']}: only half_pixel_centers without align_corners is supported")
        x = self.names[node["input"][0]]
        n, c, _, _ = self.shape[x]
        height, width = self.weight(node["input"][1]).tolist()
        name = node["name"]
        roi = self.const(name + "/roi", np.zeros(0, np.float32))
        scales = self.const(name + "/scales", np.zeros(0, np.float32))
        sizes = self.const(name + "/sizes", np.array([n, c, height, width], np.int64))
        out = self.emit("Resize", [x, roi, scales, sizes], self.out_name(node), mode="linear",
                        coordinate_transformation_mode="half_pixel")
        self.shape[out] = (n, c, height, width)
        return out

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
        "Sigmoid": sigmoid,
        "AvgPool": avg_pool,
        "ResizeBilinear": resize_bilinear,
    }

    # -- graph ----------------------------------------------------------------------------
    def convert_node(self, tf_name):
        """Convert a node after its inputs (depth-first, so the ONNX nodes come out in topological order)."""
        pending = [(tf_name, False)]
        while pending:
            name, inputs_done = pending.pop()
            node = self.nodes_by_name[name]
            if name in self.names or node["op"] == "Const":
                continue
            if not inputs_done:
                pending.append((name, True))
                pending.extend((i.split(":")[0], False) for i in reversed(node.get("input", [])))
                continue
            handler = self.HANDLERS.get(node["op"])
            if handler is None:
                raise ValueError(f"{name}: op {node['op']} is not supported")
            node = dict(node, input=[i.split(":")[0] for i in node.get("input", [])], attr=node.get("attr", {}))
            self.names[name] = handler(self, node)

    def convert(self):
        self.convert_node(self.tf_output)
        out_shape = list(self.shape[OUTPUT_NAME])
        graph = helper.make_graph(
            self.onnx_nodes, "selfie_segmentation", [self.graph_input],
            [helper.make_tensor_value_info(OUTPUT_NAME, TensorProto.FLOAT, out_shape)],
            initializer=self.initializers)
        model = helper.make_model(graph, producer_name="mistlens-tfjs-to-onnx",
                                  opset_imports=[helper.make_opsetid("", OPSET)])
        onnx.checker.check_model(model)
        return model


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
