#!/usr/bin/env bash
# Player benchmark: time from starting the program with a file to the first
# audio buffer delivered to the device (median of RUNS starts), the time a
# second start takes to hand its file to the running player and exit
# (median of 20), resident memory while one file plays, and the steady CPU
# share of one core at 1.0 x and at tempo +50 %.  The rate really played is
# measured from the positions the player traces (VOX_BENCH_TRACE); a rate
# more than 3 % away from the one a line names marks it and fails the run.
# Runs the real player under a virtual display with SDL's silent driver.
# usage: bench/bench_player.sh [build-dir]   (default: build-bench, Release)
#        RUNS=7 bench/bench_player.sh ...      (start-up samples, default 5)
#        STARTUP_ONLY=1 bench/bench_player.sh ...  (start-up figures only)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
if [ ! -x "$build/src/voxtrellian" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOX_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target voxtrellian-launcher >/dev/null
fi
player=$build/src/voxtrellian
work=$(mktemp -d /tmp/vox-bench-player.XXXXXX)
trap 'rm -rf "$work"' EXIT
mp3=$work/tone.mp3
ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=440:duration=120" -ac 2 -b:a 128k "$mp3"
export SDL_AUDIODRIVER=dummy NO_AT_BRIDGE=1 HOME=$work XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/cfg XDG_STATE_HOME=$work/state
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

now_ms() { date +%s%3N; }

first_audio() {  # -> prints the start-to-first-audio time of one start, then ends it
  local ini=$work/first.ini out=$work/first.txt
  printf '[Playback]\nTempo=0\n' > "$ini"
  local t0; t0=$(now_ms)
  VOX_BENCH_TRACE=1 "$player" --settings "$ini" "$mp3" > "$out" 2>/dev/null & local pid=$!
  for _ in $(seq 400); do grep -q first-audio "$out" 2>/dev/null && break; sleep 0.01; done
  local first; first=$(awk '/first-audio-epoch-ms/ {print $2}' "$out")
  # When each step of the start ended, in the order the player took them.
  sleep 0.5
  awk -v t0="$t0" '/^start-phase/ {printf "%s %d\n", $2, $3 - t0}' "$out" >> "$work/phase-samples"
  # From the player's main() on: leaves out loading its shared objects,
  # which varies most with the load of the machine.
  awk -v f="$first" '/^start-phase main / {print f - $3}' "$out" >> "$work/from-main-samples"
  # A start that only hands its file over, while this one plays.
  local fwd=""
  for _ in $(seq 20); do
    local f0; f0=$(now_ms)
    "$player" --settings "$ini" "$mp3"
    fwd="$fwd $(( $(now_ms) - f0 ))"
  done
  kill $pid; wait $pid 2>/dev/null || true
  echo "$((first - t0))" >> "$work/first-samples"
  echo "$fwd" | tr ' ' '\n' | sed '/^$/d' >> "$work/forward-samples"
}

median() { sort -n "$1" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

phases() {  # median end time of each start-up step, in order of first appearance
  awk '!seen[$1]++ {order[++n]=$1} {v[$1]=v[$1] " " $2}
       END {for (i = 1; i <= n; ++i) print order[i], v[order[i]]}' "$1" |
  while read -r name values; do
    printf '%s\n' $values > "$work/phase-one"
    printf ' %s %s' "$name" "$(median "$work/phase-one")"
  done
}

measure() {  # tempo -> prints "startup_ms rss_mb cpu_percent played_rate"
  local tempo=$1 ini=$work/bench.ini out=$work/out.txt
  printf '[Playback]\nTempo=%s\n' "$tempo" > "$ini"
  local t0; t0=$(date +%s%3N)
  VOX_BENCH_TRACE=1 "$player" --settings "$ini" "$mp3" > "$out" 2>/dev/null & local pid=$!
  for _ in $(seq 200); do grep -q first-audio "$out" 2>/dev/null && break; sleep 0.05; done
  local first; first=$(awk '/first-audio-epoch-ms/ {print $2}' "$out")
  sleep 2  # let start-up work settle before the steady measurement
  local hz; hz=$(getconf CLK_TCK)
  local w0; w0=$(date +%s%3N)
  local c0; c0=$(awk '{print $14+$15}' /proc/$pid/stat)
  sleep 10
  local c1; c1=$(awk '{print $14+$15}' /proc/$pid/stat)
  local w1; w1=$(date +%s%3N)
  local rss; rss=$(awk '/VmRSS/ {printf "%.1f", $2/1024}' /proc/$pid/status)
  kill $pid; wait $pid 2>/dev/null || true
  # The rate really played: seconds of the recording heard per second of
  # wall time over the same window, from the positions the player traced.
  local rate; rate=$(awk -v w0="$w0" -v w1="$w1" '$1 == "position-epoch-ms" && $2 >= w0 && $2 <= w1 {
      if (e0 == "") {e0 = $2; p0 = $3} e1 = $2; p1 = $3 }
    END { if (e0 == "" || e1 - e0 < 1000) print "none"; else printf "%.3f", (p1 - p0) / ((e1 - e0) / 1000) }' "$out")
  awk -v a="$t0" -v f="$first" -v r="$rss" -v c0="$c0" -v c1="$c1" -v hz="$hz" -v rate="$rate" \
      'BEGIN { printf "%d %s %.2f %s\n", f-a, r, (c1-c0)/hz/10*100, rate }' > "$work/result-$tempo"
}

for _ in $(seq "${RUNS:-5}"); do
  xvfb-run -a bash -c "$(declare -f now_ms first_audio); player=$player mp3=$mp3 work=$work first_audio" >/dev/null 2>&1
done
echo "Player on a 2-minute MP3 (SDL silent driver, virtual display)"
echo "  start to first audio buffer: median $(median "$work/first-samples") ms of ${RUNS:-5} starts" \
     "($(sort -n "$work/first-samples" | tr '\n' ' ')ms)"
echo "  from the player's main() to the first audio buffer: median $(median "$work/from-main-samples") ms" \
     "($(sort -n "$work/from-main-samples" | tr '\n' ' ')ms)"
echo "  steps of the start (median ms from start when each ended):$(phases "$work/phase-samples")"
echo "  a second start handing its file over: median $(median "$work/forward-samples") ms of" \
     "$(wc -l < "$work/forward-samples") starts"
[ -n "${STARTUP_ONLY:-}" ] && exit 0
for tempo in 0 50; do
  xvfb-run -a bash -c "$(declare -f measure); player=$player mp3=$mp3 work=$work measure $tempo" >/dev/null 2>&1
done
read -r s1 rss1 cpu1 rate1 < "$work/result-0"
read -r s2 rss2 cpu2 rate2 < "$work/result-50"
# A figure is only worth its label when the player played the rate the label
# names: more than 3 % off marks the line and fails the run.
failed=0
check_rate() {  # measured expected -> "" or a mark
  if awk -v m="$1" -v e="$2" 'BEGIN { exit !(m != "none" && m / e > 0.97 && m / e < 1.03) }'; then
    echo ""
  else
    echo " [WRONG RATE: played ${1} x, not ${2} x]"
  fi
}
mark1=$(check_rate "$rate1" 1.0)
mark2=$(check_rate "$rate2" 1.5)
[ -z "$mark1$mark2" ] || failed=1
echo "  one start each: ${s1} ms (1.0 x), ${s2} ms (+50 %) to the first audio buffer"
echo "  resident memory while playing: ${rss1} MB (1.0 x), ${rss2} MB (+50 %)"
echo "  rate played (position heard over 10 s of wall time): ${rate1} x at 1.0 x${mark1}," \
     "${rate2} x at tempo +50 %${mark2}"
echo "  CPU share of one core: ${cpu1} % at 1.0 x${mark1}, ${cpu2} % at tempo +50 %${mark2}"
echo "  reference figures given for mpv --no-video --ao=null on this kind of machine:"
echo "  0.22 s start to exit of a 0.1 s play, 1.4 % and 2.1 % of a core, 70 MB resident"
if [ "$failed" != 0 ]; then
  echo "bench_player.sh: the player did not play the tempo a line claims; its figures describe another rate" >&2
  exit 1
fi
