#!/usr/bin/env bash
# mistlens-cli render against GEGL (`gegl`) and ImageMagick (`convert`) for the effects they
# share, on one 1024x768 photo at intensities 5, 25 and 50. The commands alternate, round after
# round, so that a busy machine slows each alike; the table gives each one's median time in
# milliseconds (the whole command: start, decode, effect, JPEG encode) and the peer's time over
# ours. Installs nothing: a missing peer is named with its Debian package and skipped.
#
#   bench/compare_peers.sh [PHOTO.jpg]     # default: the 1024x768 test photo
#
# ROUNDS (default 5) sets the rounds; MISTLENS_BUILD_DIR the build (default: build).
#
# How an intensity I maps to each tool's comparable parameter:
#   Gaussian   ours: standard deviation I        GEGL gaussian-blur std-dev I     IM -blur 0xI
#   box        ours: side I (odd)                GEGL box-blur radius I/2         IM Square:I/2 kernel
#   lens/disc  ours: disc radius I               GEGL lens-blur radius I          IM Disk:I kernel
#   motion     ours: smear standard deviation I  GEGL motion-blur-linear length 2I IM -motion-blur 0xI
#   zoom       ours: streak of I pixels          GEGL motion-blur-zoom factor I/640 (the corner of
#                                                1024x768 streaks I pixels)       IM has none
#   pixelize   ours: square side I               GEGL pixelize size I             IM -scale down
#                                                                                 by I and back up
#   newsprint  ours: CMYK dots I pixels apart    GEGL newsprint cmyk period I     IM has none
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cli="${MISTLENS_BUILD_DIR:-$root/build}/cli/mistlens-cli"
photo="${1:-$root/tests/fixtures/photo_1024x768.jpg}"
rounds="${ROUNDS:-5}"
[[ -x $cli ]] || { echo "compare_peers: build mistlens-cli first" >&2; exit 1; }

have_gegl=1 have_im=1
command -v gegl >/dev/null 2>&1 || { have_gegl=0; echo "compare_peers: no gegl: install the Debian package gegl" >&2; }
convert -version 2>/dev/null | grep -q ImageMagick || { have_im=0; echo "compare_peers: no ImageMagick convert: install the Debian package imagemagick" >&2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The command of each tool for one effect at intensity $2; empty when the tool has none.
ours() {
    local effect
    case $1 in
    gaussian) effect=CIGaussianBlur ;; box) effect=CIBoxBlur ;; lens) effect=CIDiscBlur ;;
    motion) effect=CIMotionBlur ;; zoom) effect=CIZoomBlur ;; pixelize) effect=CIPixellate ;;
    newsprint) effect=CICMYKHalftone ;;
    esac
    echo "$cli render $photo -o $work/ours.jpg --overwrite --jobs 1 --effect $effect --intensity $2"
}
gegl_op() {
    local i=$2 op
    case $1 in
    gaussian) op="gegl:gaussian-blur std-dev-x=$i std-dev-y=$i" ;;
    box) op="gegl:box-blur radius=$((i / 2))" ;;
    lens) op="gegl:lens-blur radius=$i" ;;
    motion) op="gegl:motion-blur-linear length=$((2 * i)) angle=0" ;;
    zoom) op="gegl:motion-blur-zoom center-x=0.5 center-y=0.5 factor=$(awk -v i="$i" 'BEGIN { print i / 640 }')" ;;
    pixelize) op="gegl:pixelize size-x=$i size-y=$i" ;;
    newsprint) op="gegl:newsprint color-model=cmyk period=$i period2=$i period3=$i period4=$i" ;;
    esac
    echo "gegl $photo -o $work/gegl.jpg -- $op"
}
im_op() {
    local i=$2 op
    case $1 in
    gaussian) op="-blur 0x$i" ;;
    box) op="-define convolve:scale=! -morphology Convolve Square:$((i / 2))" ;;
    lens) op="-define convolve:scale=! -morphology Convolve Disk:$i" ;;
    motion) op="-motion-blur 0x$i+0" ;;
    pixelize) op="-scale $(awk -v i="$i" 'BEGIN { print 100 / i }')% -scale $((100 * i))%" ;;
    *) return ;;
    esac
    echo "convert $photo $op $work/im.jpg"
}

# Milliseconds one command takes.
timed() {
    local start end
    start=$(date +%s%N)
    $1 >/dev/null 2>&1 || { echo "compare_peers: failed: $1" >&2; }
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { [[ $2 == - ]] && echo - || awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b / a }'; }

printf '%-10s %4s %10s %10s %7s %10s %7s\n' effect I ours_ms gegl_ms gegl/us im_ms im/us
for effect in gaussian box lens motion zoom pixelize newsprint; do
    for i in 5 25 50; do
        commands=("$(ours "$effect" "$i")")
        g=$( ((have_gegl)) && gegl_op "$effect" "$i" || true)
        m=$( ((have_im)) && im_op "$effect" "$i" || true)
        : >"$work/t0" && : >"$work/t1" && : >"$work/t2"
        for ((r = 0; r < rounds; ++r)); do
            timed "${commands[0]}" >>"$work/t0"
            [[ -n $g ]] && timed "$g" >>"$work/t1"
            [[ -n $m ]] && timed "$m" >>"$work/t2"
        done
        us=$(median <"$work/t0")
        gm=$([[ -n $g ]] && median <"$work/t1" || echo -)
        mm=$([[ -n $m ]] && median <"$work/t2" || echo -)
        printf '%-10s %4s %10s %10s %7s %10s %7s\n' "$effect" "$i" "$us" "$gm" \
            "$(ratio "$us" "$gm")" "$mm" "$(ratio "$us" "$mm")"
    done
done
