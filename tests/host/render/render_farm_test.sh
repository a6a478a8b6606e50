#!/bin/sh
# The README's render farm, as written there, on local job slots: GNU parallel
# renders pieces with --frames, and the joined pieces equal one whole run,
# numbered PNG frames byte for byte and a video (joined by FFmpeg's concat
# demuxer, without encoding again) by its decoded frames. The README's
# numbers are scaled down (12 frames, small pictures) to keep it quick.
# Usage: render_farm_test.sh QUOR README EXAMPLES
set -eu
quor=$1 readme=$2 examples=$3
for tool in parallel ffmpeg; do
  command -v "$tool" > /dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ln -s "$examples" examples
export HOME="$work"  # GNU parallel keeps its files under HOME

# The example's two lines: from "seq 0 100 999 | parallel quor render" to the
# line with -o, as README has them.
example() {
  awk -v want="$1" 'index($0, "seq 0 100 999 | parallel quor render") { on = 1; text = "" }
    on { text = text $0 "\n"; if (index($0, " -o ")) { on = 0; if (index(text, want)) { printf "%s", text; exit } } }' \
    "$readme"
}
scaled() {
  sed -e 's/^ *//' -e 's/seq 0 100 999/seq 0 3 11/' -e 's/+= 99/+= 2/' -e 's/--duration 40 --fps 25/--duration 3 --fps 4 --width 96 --height 80/' \
    -e "s|parallel quor render|parallel \"$quor\" render|"
}

frames=$(example "frames/noise_%04d.png")
[ -n "$frames" ] || { echo "FAIL: README has no numbered-frames example"; exit 1; }
echo "$frames" | scaled > frames.sh
sh frames.sh
"$quor" render examples/noise-cloud.json --duration 3 --fps 4 --width 96 --height 80 -o 'whole/noise_%04d.png'
[ "$(ls frames | wc -l)" -eq 12 ] || { echo "FAIL: $(ls frames | wc -l) frames, not 12"; exit 1; }
for f in whole/*.png; do
  cmp "$f" "frames/${f#whole/}" || { echo "FAIL: frames/${f#whole/} is not the whole run's"; exit 1; }
done

# Video pieces, joined without encoding again; lossless, so the decoded
# frames must be the whole run's exactly.
pieces=$(example "pieces/noise_{}.mp4")
[ -n "$pieces" ] || { echo "FAIL: README has no video pieces example"; exit 1; }
echo "$pieces" | scaled | sed "s|--frames|--quality 0 --frames|" > pieces.sh
mkdir -p pieces
sh pieces.sh
for k in $(seq 0 3 11); do echo "file 'pieces/noise_$k.mp4'"; done > pieces.txt
ffmpeg -v error -f concat -safe 0 -i pieces.txt -c copy joined.mp4
"$quor" render examples/noise-cloud.json --duration 3 --fps 4 --width 96 --height 80 --quality 0 -o whole.mp4
decoded() { ffmpeg -v error -i "$1" -f rawvideo -pix_fmt yuv420p - | cksum; }
count() { ffmpeg -v error -i "$1" -f framemd5 - | grep -c '^0,'; }
[ "$(count joined.mp4)" -eq 12 ] || { echo "FAIL: the joined video has $(count joined.mp4) frames, not 12"; exit 1; }
[ "$(decoded joined.mp4)" = "$(decoded whole.mp4)" ] || { echo "FAIL: the joined video's frames differ"; exit 1; }
echo "PASS"
