#!/usr/bin/python3
"""Compares what OpenCV dnn computed with the converted model against a numpy evaluation of the
original TF.js graph on the same input.

    check_conversion.py SRC_JSON SRC_BIN INPUT.f32 OUTPUT.f32

INPUT.f32: the 1x3x256x256 NCHW blob model_check fed the network; OUTPUT.f32: its 1x1x256x256 output.
"""
import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "model"))
from tfjs_reference import evaluate  # noqa: E402

SIDE = 256
TOLERANCE = 1e-4


def read_raw(path, shape):
    data = np.fromfile(path, np.float32)
    if data.size != np.prod(shape):
        sys.exit(f"FAIL: {path} holds {data.size} floats, expected {np.prod(shape)}")
    return data.reshape(shape)


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    src_json, src_bin, input_path, output_path = argv[1:]
    blob = read_raw(input_path, (1, 3, SIDE, SIDE))
    converted = read_raw(output_path, (SIDE, SIDE))
    if not (blob.min() >= 0 and blob.max() <= 1 and blob.max() > 0.5):
        sys.exit(f"FAIL: input blob is not an image in 0..1 (min {blob.min()}, max {blob.max()})")

    reference = evaluate(src_json, src_bin, blob.transpose(0, 2, 3, 1))[0, :, :, 0]
    diff = np.abs(converted.astype(np.float64) - reference)
    worst = np.unravel_index(np.argmax(diff), diff.shape)
    print(f"max abs difference {diff.max():.3g} at (row, col) {worst}, mean {diff.mean():.3g}")
    foreground = float(np.mean(converted > 0.5))
    background = float(np.mean(converted < 0.5))
    print(f"mask: {foreground:.1%} of pixels above 0.5, {background:.1%} below")

    failures = []
    if not np.all(np.isfinite(converted)) or converted.min() < 0 or converted.max() > 1:
        failures.append("the converted model's output is not a probability map in 0..1")
    if not diff.max() <= TOLERANCE:
        failures.append(f"converted model and original graph differ by {diff.max():.3g} > {TOLERANCE}")
    if foreground < 0.01 or background < 0.01:
        failures.append("the mask of the person photo is trivial (almost all above or all below 0.5)")
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print("conversion check passed")


if __name__ == "__main__":
    main(sys.argv)
