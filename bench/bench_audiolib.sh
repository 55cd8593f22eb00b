#!/usr/bin/env bash
# Audio layer benchmark: offline decode and decode + SoundTouch tempo +50 %
# of a 10-minute MP3, each against ffmpeg on the same file in the same run,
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
mp3=$work/ten-minutes.mp3
# Music-like content: a chord with a slow vibrato and some noise, 128 kbps stereo.
ffmpeg -nostdin -loglevel error -f lavfi \
  -i "aevalsrc=0.2*sin(2*PI*(220+3*sin(2*PI*0.5*t))*t)+0.15*sin(2*PI*277*t)+0.1*sin(2*PI*330*t)|0.2*sin(2*PI*(221+3*sin(2*PI*0.4*t))*t)+0.15*sin(2*PI*370*t):s=44100:d=600" \
  -f lavfi -i "anoisesrc=a=0.02:d=600:r=44100" -filter_complex "[0][1]amix=inputs=2:normalize=0" \
  -ac 2 -b:a 128k "$mp3"

best() {  # best wall time of 3 runs of a command, seconds
  local b=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N)
    b=$(awk -v a="$t0" -v z="$t1" -v b="$b" 'BEGIN{t=z-a; if (b=="" || t<b) b=t; printf "%.3f", b}')
  done
  echo "$b"
}
peak_mb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%.1f", $1/1024}'; }

ff_decode=$(best ffmpeg -nostdin -i "$mp3" -f null -)
ff_tempo=$(best ffmpeg -nostdin -i "$mp3" -af atempo=1.5 -f null -)
vx_decode=$(best "$render" --quiet --null --decode-only "$mp3")
vx_tempo=$(best "$render" --quiet --null --tempo 50 "$mp3")
mem_tempo=$(peak_mb "$render" --quiet --null --tempo 50 "$mp3")
mem_ff=$(peak_mb ffmpeg -nostdin -i "$mp3" -af atempo=1.5 -f null -)

latency=()
for _ in 1 2 3 4 5; do
  latency+=("$("$render" --device 0 --seconds 0.3 --latency "$mp3" | awk '/first buffer/ {print $4}')")
done
period=$(awk 'BEGIN{print 100}')  # default update period, ms

awk -v fd="$ff_decode" -v ft="$ff_tempo" -v vd="$vx_decode" -v vt="$vx_tempo" \
    -v mv="$mem_tempo" -v mf="$mem_ff" -v lat="${latency[*]}" -v per="$period" 'BEGIN {
  printf "10-minute MP3, best of 3 runs\n"
  printf "  decode:        vox %.3f s   ffmpeg %.3f s   ratio %.2f (goal <= 1.10)\n", vd, fd, vd/fd
  printf "  tempo +50 %%:   vox %.3f s   ffmpeg atempo %.3f s   ratio %.2f (goal <= 1.00, limit 1.50)\n", vt, ft, vt/ft
  printf "  real-time factor of the tempo pipeline: %.0f x\n", 600/vt
  printf "  peak memory:   vox %.1f MB   ffmpeg %.1f MB (goal < 60 MB)\n", mv, mf
  n = split(lat, l, " "); worst = 0
  for (i = 1; i <= n; i++) if (l[i] > worst) worst = l[i]
  printf "  play to first device buffer (no-sound device): %s ms; worst %.2f ms (goal <= %d ms)\n", lat, worst, per + 20
}'
