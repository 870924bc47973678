#!/usr/bin/env bash
# Refreshes the translation catalogues from the desktop program's sources (app/, shell/,
# screens/, ui/, platform/qt/ and the texts of resources/Info.plist): the template
# resources/translations/mistlens.ts and every mistlens_<language>.ts beside it. A new text
# arrives unfinished, a text gone from the sources leaves; the catalogues name no source lines,
# so that a refresh changes only what the texts change.
#   tools/translations.sh           refresh the catalogues in place
#   tools/translations.sh --check   change nothing; fail when a refresh would change a catalogue
#                                   or a language's catalogue has an unfinished translation
# LUPDATE names the lupdate program when it is not in Qt's folder of programs.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
folder="$root/resources/translations"
lupdate="${LUPDATE:-$(qtpaths6 --query QT_INSTALL_BINS)/lupdate}"
check=0
[[ ${1:-} == --check ]] && check=1

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Info.plist's texts are looked up at run time in the context "Info.plist"; lupdate reads them
# from the C++ such a lookup would be.
python3 - "$root/resources/Info.plist" >"$work/InfoPlist.cpp" <<'PY'
import json, plistlib, sys
with open(sys.argv[1], "rb") as f:
    for value in plistlib.load(f).values():
        if isinstance(value, str):
            print(f'QT_TRANSLATE_NOOP("Info.plist", {json.dumps(value, ensure_ascii=False)});')
PY

shopt -s nullglob
catalogues=("$folder/mistlens.ts" "$folder"/mistlens_*.ts)
targets=("${catalogues[@]}")
if ((check)); then
    targets=()
    for ts in "${catalogues[@]}"; do
        cp "$ts" "$work/" && targets+=("$work/$(basename "$ts")")
    done
fi

cd "$root"
"$lupdate" -silent -no-obsolete -locations none -extensions cpp,h -I "$root" \
    app shell screens ui platform/qt "$work/InfoPlist.cpp" -ts "${targets[@]}"

((check)) || exit 0
status=0
for ts in "${catalogues[@]}"; do
    if ! cmp -s "$ts" "$work/$(basename "$ts")"; then
        echo "translations: ${ts#"$root"/} is not up to date with the sources; run tools/translations.sh:" >&2
        diff "$ts" "$work/$(basename "$ts")" | head -40 >&2 || true
        status=1
    fi
done
for ts in "$folder"/mistlens_*.ts; do
    if grep -q 'type="unfinished"\|type="vanished"\|type="obsolete"' "$ts"; then
        echo "translations: ${ts#"$root"/} has unfinished translations" >&2
        grep -B3 'type="unfinished"' "$ts" | grep '<source>' | head -20 >&2 || true
        status=1
    fi
done
exit $status
