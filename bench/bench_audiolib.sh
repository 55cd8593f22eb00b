#!/usr/bin/env bash
# Audio layer benchmark: offline decode and decode + SoundTouch tempo +50 %
# of a 10-minute MP3, FLAC and Ogg Vorbis file, each against ffmpeg on the
# same file in the same run (CPU time user+sys, wall time, context switches),
# peak memory, and the delay from play to the first device buffer.
# usage: bench/bench_audiolib.sh [build-dir]   (default: build-bench, Release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
if [ ! -x "$build/src/vox-render" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOX_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target vox-render >/dev/null
fi
render=$build/src/vox-render
work=$(mktemp -d /tmp/vox-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Music-like content: a chord with a slow vibrato and some noise, stereo,
# written once as raw samples and encoded as MP3 (128 kbps), FLAC and Ogg
# Vorbis (quality 4).
ffmpeg -nostdin -loglevel error -f lavfi \
  -i "aevalsrc=0.2*sin(2*PI*(220+3*sin(2*PI*0.5*t))*t)+0.15*sin(2*PI*277*t)+0.1*sin(2*PI*330*t)|0.2*sin(2*PI*(221+3*sin(2*PI*0.4*t))*t)+0.15*sin(2*PI*370*t):s=44100:d=600" \
  -f lavfi -i "anoisesrc=a=0.02:d=600:r=44100" -filter_complex "[0][1]amix=inputs=2:normalize=0" \
  -ac 2 -c:a pcm_f32le -f f32le "$work/raw"
encode() { ffmpeg -nostdin -loglevel error -f f32le -ar 44100 -ac 2 -i "$work/raw" "$@"; }
encode -b:a 128k "$work/ten-minutes.mp3"
encode "$work/ten-minutes.flac"
encode -c:a libvorbis -q:a 4 "$work/ten-minutes.ogg"
rm -f "$work/raw"
mp3=$work/ten-minutes.mp3

# One run of a command: "wall user sys voluntary-switches involuntary-switches".
run() { /usr/bin/time -f "%e %U %S %w %c" "$@" 2>&1 >/dev/null | tail -1; }
# The run with the least CPU time (user + sys) of 3: the machine may be
# shared, and other load inflates wall time far more than CPU time.
best() {
  local b="" line
  for _ in 1 2 3; do
    line=$(run "$@")
    b=$(printf '%s\n%s\n' "$b" "$line" | awk 'NF == 5 {c = $2 + $3; if (best == "" || c < best) {best = c; l = $0}} END {print l}')
  done
  echo "$b"
}
peak_mb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%.1f", $1/1024}'; }

report() {  # label vox-run ffmpeg-run goal
  awk -v l="$1" -v v="$2" -v f="$3" -v g="$4" 'BEGIN {
    split(v, a, " "); split(f, b, " ")
    cv = a[2] + a[3]; cf = b[2] + b[3]
    printf "  %-20s CPU vox %.2f s (user %.2f sys %.2f)  ffmpeg %.2f s  ratio %.2f (%s)\n", l, cv, a[2], a[3], cf, cv / cf, g
    printf "  %-20s wall vox %.2f s  ffmpeg %.2f s  ratio %.2f; context switches vox %d+%d  ffmpeg %d+%d\n", "", a[1], b[1], a[1] / b[1], a[4], a[5], b[4], b[5]
  }'
}

echo "10-minute files, the run with the least CPU time of 3 (switches: voluntary+involuntary)"
for f in mp3 flac ogg; do
  file=$work/ten-minutes.$f
  report "$f decode:" "$(best "$render" --quiet --null --decode-only "$file")" \
    "$(best ffmpeg -nostdin -i "$file" -f null -)" "goal <= 1.10"
  report "$f tempo +50 %:" "$(best "$render" --quiet --null --tempo 50 "$file")" \
    "$(best ffmpeg -nostdin -i "$file" -af atempo=1.5 -f null -)" "goal <= 1.00, limit 1.50"
done
mem_tempo=$(peak_mb "$render" --quiet --null --tempo 50 "$mp3")
mem_ff=$(peak_mb ffmpeg -nostdin -i "$mp3" -af atempo=1.5 -f null -)

latency=()
for _ in 1 2 3 4 5; do
  latency+=("$("$render" --device 0 --seconds 0.3 --latency "$mp3" | awk '/first buffer/ {print $4}')")
done
period=$(awk 'BEGIN{print 100}')  # default update period, ms

awk -v mv="$mem_tempo" -v mf="$mem_ff" -v lat="${latency[*]}" -v per="$period" 'BEGIN {
  printf "  peak memory (MP3, tempo +50 %%):   vox %.1f MB   ffmpeg %.1f MB (goal < 60 MB)\n", mv, mf
  n = split(lat, l, " "); worst = 0
  for (i = 1; i <= n; i++) if (l[i] > worst) worst = l[i]
  printf "  play to first device buffer (no-sound device): %s ms; worst %.2f ms (goal <= %d ms)\n", lat, worst, per + 20
}'
