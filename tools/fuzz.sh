#!/usr/bin/env bash
# Builds the fuzz programs (clang with AddressSanitizer and UndefinedBehaviorSanitizer, preset
# fuzz, in build-fuzz/) and runs each in turn for SECONDS (60 by default):
#   tools/fuzz.sh [SECONDS] [TARGET…]      targets: intake onnx_input remote_config plist_defaults
# Each corpus grows in build-fuzz/fuzz/corpus/<target>/ from the seeds the build lists. A crash,
# a leak, or an input that takes more memory than the limit is written to
# build-fuzz/fuzz/artifacts/<target>/; kept in fuzz/regressions/<target>/ it is replayed by CTest
# in every build. Exit status 1 when a target found one.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift $(($# > 0 ? 1 : 0))
targets=("$@")
((${#targets[@]})) || targets=(intake onnx_input remote_config plist_defaults)

MISTLENS_PRESET=fuzz "$root/tools/setup.sh"
out="$root/build-fuzz/fuzz"
status=0
for name in "${targets[@]}"; do
    corpus="$out/corpus/$name"
    artifacts="$out/artifacts/$name"
    mkdir -p "$corpus" "$artifacts"
    while IFS= read -r seed; do
        if [[ -d $seed ]]; then cp -n "$seed"/* "$corpus"/; elif [[ -n $seed ]]; then cp -n "$seed" "$corpus"/; fi
    done <"$out/$name.seeds"
    echo "fuzz: $name for ${seconds} s"
    if ! "$out/fuzz_$name" -max_total_time="$seconds" -timeout=30 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$out/$name.log" 2>&1; then
        status=1
        echo "fuzz: $name found a problem; see $out/$name.log and $artifacts/" >&2
    fi
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$out/$name.log" | sed "s/^/fuzz: $name /"
    # The slowest input of the corpus, replayed without the fuzzer.
    "$out/replay_$name" "$corpus" 2>/dev/null | tail -n 1 | sed "s/^/fuzz: $name /" || status=1
done
exit "$status"
