#!/usr/bin/env bash
# Makes the README's pictures again with the program's own --screenshot options:
#   tools/screenshots.sh [FOLDER]      (docs/screenshots by default)
# Each run starts from empty settings, on the phone's fixed frame (the last one in a resizable
# window of a fixed size), with the test photo of a person, so that the pictures change only when
# the program does.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/docs/screenshots}"
"$root/tools/setup.sh"
program="${MISTLENS_BUILD_DIR:-$root/build}/app/mistlens"
photo="$root/tests/fixtures/segmentation/coco_000000000370.jpg"
mkdir -p "$out"

settings="$(mktemp -d)"
trap 'rm -rf "$settings"' EXIT
shoot() {
    local name="$1"
    shift
    XDG_CONFIG_HOME="$settings/config" XDG_DATA_HOME="$settings/data" QT_QPA_PLATFORM=offscreen \
        "$program" "$@" --screenshot "$out/$name.png"
    echo "screenshots: $out/$name.png"
}
phone=(--device other)
shoot home "${phone[@]}"
shoot menu "${phone[@]}" --menu
shoot auto-blur "${phone[@]}" --auto-blur "$photo"
shoot manual-blur "${phone[@]}" --manual-blur "$photo"
shoot share "${phone[@]}" --share "$photo"
shoot keys "${phone[@]}" --keys
shoot desktop --window-size 1000x750 --auto-blur "$photo"
