#!/usr/bin/env bash
# CTest driver of the model conversion checks: OpenCV dnn runs a converted model on a photo, then
# check_conversion.py compares the result with an evaluation of the original TF.js graph.
#
#   run_check.sh MODEL_CHECK_BINARY MODEL.onnx GRAPH SIDE PHOTO WORK_DIR
#
# GRAPH names the TF.js graph in tfjs/ beside the model (selfie, nanodet); SIDE is the model's
# input side in pixels.
set -euo pipefail

[[ $# -eq 6 ]] || { echo "usage: run_check.sh MODEL_CHECK_BINARY MODEL.onnx GRAPH SIDE PHOTO WORK_DIR" >&2; exit 2; }
model_check=$1 model=$2 graph=$3 side=$4 photo=$5 work=$6
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src_dir="$(dirname "$model")/tfjs"

for f in "$model" "$src_dir/$graph.json" "$src_dir/$graph.bin"; do
    if [[ ! -s $f ]]; then
        echo "FAIL: $f is missing: run ./test or tools/model/fetch_model.sh to bring the model" >&2
        exit 1
    fi
done

mkdir -p "$work"
"$model_check" "$model" "$photo" "$side" "$work"
/usr/bin/python3 "$here/check_conversion.py" "$src_dir/$graph.json" "$src_dir/$graph.bin" "$work"
