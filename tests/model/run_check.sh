#!/usr/bin/env bash
# CTest driver of model.conversion: OpenCV dnn runs the converted model on a photo, then
# check_conversion.py compares the result with an evaluation of the original TF.js graph.
#
#   run_check.sh MODEL_CHECK_BINARY MODEL.onnx PHOTO WORK_DIR
set -euo pipefail

[[ $# -eq 4 ]] || { echo "usage: run_check.sh MODEL_CHECK_BINARY MODEL.onnx PHOTO WORK_DIR" >&2; exit 2; }
model_check=$1 model=$2 photo=$3 work=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src_dir="$(dirname "$model")/tfjs"

for f in "$model" "$src_dir/selfie.json" "$src_dir/selfie.bin"; do
    if [[ ! -s $f ]]; then
        echo "FAIL: $f is missing: run ./test or tools/model/fetch_model.sh to bring the model" >&2
        exit 1
    fi
done

mkdir -p "$work"
"$model_check" "$model" "$photo" "$work/input.f32" "$work/output.f32"
/usr/bin/python3 "$here/check_conversion.py" "$src_dir/selfie.json" "$src_dir/selfie.bin" \
    "$work/input.f32" "$work/output.f32"
