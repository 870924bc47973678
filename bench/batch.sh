#!/usr/bin/env bash
# The command-line tool's batch speed: `mistlens-cli blur` over 24 phone photos, one at a time
# and two at once, with the rate and the peak memory of each run.
#
#   bench/batch.sh PHOTO.jpg...      # e.g. a few 12-megapixel phone JPEGs
#
# The photos are copied, in turn, into 24 inputs in a temporary folder. MISTLENS_BUILD_DIR
# names the build (default: build); BATCH_JOBS the --jobs values to try (default: "1 2");
# BATCH_COUNT the number of inputs (default: 24). Needs GNU time (Debian package `time`).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cli="${MISTLENS_BUILD_DIR:-$root/build}/cli/mistlens-cli"
count="${BATCH_COUNT:-24}"
if (($# == 0)); then
    echo "usage: bench/batch.sh PHOTO.jpg..." >&2
    exit 2
fi
[[ -x $cli ]] || { echo "batch: build mistlens-cli first (cmake --build build --target mistlens-cli)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "batch: GNU time is missing: install the Debian package time" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
photos=("$@")
for ((i = 0; i < count; ++i)); do
    cp "${photos[i % ${#photos[@]}]}" "$work/in/$(printf 'photo%02d.jpg' "$i")"
done

printf '%-6s %10s %10s %12s %14s\n' jobs seconds photos/s "CPU s/photo" "peak RSS MiB"
for jobs in ${BATCH_JOBS:-1 2}; do
    rm -rf "$work/out" && mkdir "$work/out"
    /usr/bin/time -v -o "$work/time" "$cli" blur "$work"/in/*.jpg -o "$work/out" --quiet \
        --jobs "$jobs" >/dev/null
    seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s }' "$work/time")
    cpu=$(awk -F': ' '/(User|System) time \(seconds\)/ { s += $2 } END { print s }' "$work/time")
    kilobytes=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time")
    awk -v j="$jobs" -v s="$seconds" -v n="$count" -v c="$cpu" -v k="$kilobytes" \
        'BEGIN { printf "%-6s %10.2f %10.2f %12.3f %14.0f\n", j, s, n / s, c / n, k / 1024 }'
done
