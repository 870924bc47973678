#!/usr/bin/python3
"""Compares what OpenCV dnn computed with a converted model against a numpy evaluation of the
original TF.js graph on the same input.

    check_conversion.py SRC_JSON SRC_BIN WORK_DIR

WORK_DIR holds what model_check wrote: input.f32, the 1x3xSxS NCHW blob it fed the network, and
NAME.f32 for every output NAME (the one output of a one-output graph is "mask").
"""
import json
import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "model"))
from tfjs_reference import evaluate  # noqa: E402

TOLERANCE = 1e-4


def read_raw(path, shape):
    data = np.fromfile(path, np.float32)
    if data.size != np.prod(shape):
        sys.exit(f"FAIL: {path} holds {data.size} floats, expected {np.prod(shape)}")
    return data.reshape(shape)


def tf_shape(model, key):
    return [int(d["size"]) for d in model["signature"]["outputs"][key]["tensorShape"]["dim"]]


def compare(name, converted, reference):
    """Failures of one output; the reference may be in NHWC where the converted one is NCHW."""
    if reference.ndim == 4 and converted.shape != reference.shape:
        reference = reference.transpose(0, 3, 1, 2)
    diff = np.abs(converted.astype(np.float64) - reference)
    worst = np.unravel_index(np.argmax(diff), diff.shape)
    print(f"{name}: max abs difference {diff.max():.3g} at {worst}, mean {diff.mean():.3g}")
    if not np.all(np.isfinite(converted)):
        return [f"{name}: the converted model's output is not finite"]
    if not diff.max() <= TOLERANCE * max(1.0, np.abs(reference).max()):
        return [f"{name}: converted model and original graph differ by {diff.max():.3g}"]
    return []


def mask_failures(mask):
    """A segmentation mask must be a probability map that is not trivial on the person photo."""
    foreground, background = float(np.mean(mask > 0.5)), float(np.mean(mask < 0.5))
    print(f"mask: {foreground:.1%} of pixels above 0.5, {background:.1%} below")
    failures = []
    if mask.min() < 0 or mask.max() > 1:
        failures.append("the converted model's output is not a probability map in 0..1")
    if foreground < 0.01 or background < 0.01:
        failures.append("the mask of the person photo is trivial (almost all above or all below 0.5)")
    return failures


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    src_json, src_bin, work = argv[1], argv[2], pathlib.Path(argv[3])
    with open(src_json, encoding="utf-8") as f:
        model = json.load(f)
    floats = np.fromfile(work / "input.f32", np.float32).size
    side = int(round((floats / 3) ** 0.5))
    blob = read_raw(work / "input.f32", (1, 3, side, side))
    if not (blob.min() >= 0 and blob.max() <= 1 and blob.max() > 0.5):
        sys.exit(f"FAIL: input blob is not an image in 0..1 (min {blob.min()}, max {blob.max()})")
    (input_key,) = model["signature"]["inputs"]
    in_dims = [int(d["size"]) for d in model["signature"]["inputs"][input_key]["tensorShape"]["dim"]]
    image = blob if in_dims[1] == 3 else blob.transpose(0, 2, 3, 1)

    keys = list(model["signature"]["outputs"])
    references = evaluate(src_json, src_bin, image, keys)
    failures = []
    for key in keys:
        name = "mask" if len(keys) == 1 else key.split(":")[0]
        shape = tf_shape(model, key)
        if len(shape) == 4 and in_dims[1] != 3:
            shape = [shape[0], shape[3], shape[1], shape[2]]
        converted = read_raw(work / f"{name}.f32", shape)
        failures += compare(name, converted, references[key])
        if name == "mask":
            failures += mask_failures(converted)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print("conversion check passed")


if __name__ == "__main__":
    main(sys.argv)
