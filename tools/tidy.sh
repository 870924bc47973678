#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) on the core, platform/, engine/ and masking/, with
# the compile commands of the everyday build (configure it first: ./test or tools/setup.sh).
# Prints the findings and exits non-zero when there are any. Arguments: files or folders to
# check instead of the whole core.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${MISTLENS_BUILD_DIR:-$root/build}"
tidy=clang-tidy-14
if ! command -v "$tidy" >/dev/null 2>&1; then
    if [[ $(id -u) -ne 0 ]]; then
        echo "tidy: clang-tidy-14 is missing; run as root or install it" >&2
        exit 1
    fi
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang-tidy-14 >/dev/null
fi
if [[ ! -f "$build/compile_commands.json" ]]; then
    echo "tidy: $build/compile_commands.json is missing: configure the build first (./test)" >&2
    exit 1
fi
targets=("$@")
((${#targets[@]})) || targets=(platform engine masking)
mapfile -t files < <(cd "$root" && find "${targets[@]}" -name '*.cpp' -not -path 'platform/qt/*' | sort)
cd "$root"
run-clang-tidy-14 -clang-tidy-binary "$(command -v "$tidy")" -p "$build" -quiet \
    -j "$(nproc)" "${files[@]/#/$root/}" 2>/dev/null | tee "$build/tidy.log" | grep -E 'warning:|error:' | sort -u || true
if grep -qE '(warning|error):' "$build/tidy.log"; then
    exit 1
fi
echo "tidy: ${#files[@]} files, no findings"
