#!/usr/bin/env bash
# CPU share of one core while the real player plays a 2-minute MP3 in real
# time with every effect of the chain on (I3DL2 reverb, echo, EQ, compressor,
# stereo width 150 %, center cancel +100 %) and an MP3 recording running,
# next to the same playback with no effect and no recording.  Under a virtual
# display with SDL's silent driver; R is pressed through xdotool.
# usage: bench/bench_effects_playback.sh [build-dir]   (default: build-bench, Release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
if [ ! -x "$build/src/voxtrellian" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOX_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target voxtrellian-launcher >/dev/null
fi
player=$build/src/voxtrellian
work=$(mktemp -d /tmp/vox-bench-fx.XXXXXX)
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=440:duration=120" -ac 2 -b:a 128k "$work/tone.mp3"
export SDL_AUDIODRIVER=dummy NO_AT_BRIDGE=1 HOME=$work XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/cfg XDG_STATE_HOME=$work/state
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

printf '[Playback]\nTempo=0\n' > "$work/plain.ini"
cat > "$work/fx.ini" <<INI
[Effects]
ReverbAlgorithm=3
[DSPEffects]
Echo=1
EQ=1
Compressor=1
StereoWidth=1
CenterCancel=1
[DSPParams]
StereoWidth=150
CenterCancel=100
[Recording]
Format=1
Path=$work/rec
INI

measure() {  # ini record(0/1) -> prints "cpu_percent recorded_bytes"
  local ini=$1 record=$2
  openbox >/dev/null 2>&1 & local wm=$!
  "$player" --settings "$ini" "$work/tone.mp3" >/dev/null 2>&1 & local pid=$!
  local win=""
  for _ in $(seq 100); do win=$(xdotool search --name '^Voxtrellian' 2>/dev/null | head -1) && [ -n "$win" ] && break; sleep 0.1; done
  sleep 2  # let start-up work settle
  if [ "$record" = 1 ]; then xdotool windowactivate --sync "$win" key r; sleep 1; fi
  local hz; hz=$(getconf CLK_TCK)
  local c0; c0=$(awk '{print $14+$15}' /proc/$pid/stat)
  sleep 10
  local c1; c1=$(awk '{print $14+$15}' /proc/$pid/stat)
  local bytes; bytes=$(du -cb "$work/rec" 2>/dev/null | tail -1 | cut -f1)
  kill $pid; wait $pid 2>/dev/null || true
  kill $wm 2>/dev/null || true
  awk -v c0="$c0" -v c1="$c1" -v hz="$hz" -v b="${bytes:-0}" 'BEGIN { printf "%.2f %s\n", (c1-c0)/hz/10*100, b }'
}

plain=$(xvfb-run -a bash -c "$(declare -f measure); player=$player work=$work measure $work/plain.ini 0")
fx=$(xvfb-run -a bash -c "$(declare -f measure); player=$player work=$work measure $work/fx.ini 1")
read -r cpu0 _ <<<"$plain"
read -r cpu1 rec <<<"$fx"
echo "Player on a 2-minute MP3 in real time (SDL silent driver, virtual display)"
echo "  CPU share of one core, plain playback: ${cpu0} %"
echo "  CPU share of one core, every effect on and an MP3 recording: ${cpu1} % (recorded ${rec} bytes)"
[ "${rec:-0}" -gt 0 ] || { echo "bench_effects_playback.sh: nothing was recorded" >&2; exit 1; }
