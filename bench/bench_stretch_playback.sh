#!/usr/bin/env bash
# CPU share of one core while the real player plays a music-like file in real
# time at tempo +50 % with the high-quality stretcher (TempoAlgorithm 2,
# Rubber Band R3 in real-time mode), next to Rubber Band's own tool doing the
# same stretch in real-time R3 mode on the same file (its CPU time divided by
# the file's duration).  The player runs under a virtual display with SDL's
# silent driver.  ROUNDS rounds (default 3) each run the tool, the player and
# the player with the "Cheaper" preset, the player with a "TonalityLimit"
# (pitch unchanged), the player with the stretcher selected at tempo 0
# (where it is left out) and plain playback (SoundTouch at tempo 0) one
# after the other, so that load from other processes falls on all of them
# alike; every round prints the player's shares (per second played at the
# row's rate) against the tool's at the pace of playback, and the tempo 0
# row against plain playback, then the median of each.
# usage: [ROUNDS=n] bench/bench_stretch_playback.sh [build-dir]   (default: build-bench, Release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
if [ ! -x "$build/src/voxtrellian" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOX_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target voxtrellian-launcher >/dev/null
fi
player=$build/src/voxtrellian
work=$(mktemp -d /tmp/vox-bench-stretch.XXXXXX)
trap 'rm -rf "$work"' EXIT
seconds=60
# A chord that swells and fades, a moving bass line and a noise "hi-hat"
# every quarter second: tonal and percussive material for the stretcher.
ffmpeg -nostdin -loglevel error -f lavfi -i "aevalsrc=exprs='\
0.12*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*0.25*t))+0.1*sin(2*PI*277.18*t)+0.1*sin(2*PI*329.63*t)\
+0.15*sin(2*PI*(55+27.5*floor(mod(t,2)*2))*t)+0.2*(random(0)-0.5)*exp(-30*mod(t,0.25))|\
0.12*sin(2*PI*220.5*t)+0.1*sin(2*PI*277.18*t)*(0.6+0.4*cos(2*PI*0.25*t))+0.1*sin(2*PI*392*t)\
+0.15*sin(2*PI*(55+27.5*floor(mod(t,2)*2))*t)+0.2*(random(1)-0.5)*exp(-30*mod(t+0.125,0.25))':\
s=44100:d=$seconds" -c:a pcm_s16le "$work/music.wav"

# Rubber Band's tool: real-time R3, tempo x1.5; CPU = user + sys, as a
# share of the file's duration.  Playing at x1.5 stretches 1.5 s of source
# per second: the tool's share at that pace is 1.5 times that.
tool() {
  /usr/bin/time -f "%U %S" -o "$work/rb.time" rubberband -q -3 -R -T 1.5 "$work/music.wav" "$work/out.wav" >/dev/null 2>&1
  awk -v d="$seconds" '{ printf "%.2f", ($1+$2)/d*100*1.5 }' "$work/rb.time"
}

export SDL_AUDIODRIVER=dummy NO_AT_BRIDGE=1 HOME=$work XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/cfg XDG_STATE_HOME=$work/state
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
printf '[Playback]\nTempo=50\n[Advanced]\nTempoAlgorithm=2\n' > "$work/stretch.ini"
printf '[Playback]\nTempo=50\n[Advanced]\nTempoAlgorithm=2\n[Signalsmith]\nPreset=1\n' > "$work/cheap.ini"
printf '[Playback]\nTempo=50\n[Advanced]\nTempoAlgorithm=2\n[Signalsmith]\nTonalityLimit=8000\n' > "$work/limit.ini"
printf '[Playback]\nTempo=0\n[Advanced]\nTempoAlgorithm=2\n' > "$work/unity.ini"
printf '[Playback]\nTempo=0\n[Advanced]\nTempoAlgorithm=0\n' > "$work/plain.ini"

measure() {  # ini -> prints "cpu_percent played_rate" over 10 s of playback
  local ini=$1 out=$work/trace.txt
  openbox >/dev/null 2>&1 & local wm=$!
  VOX_BENCH_TRACE=1 "$player" --settings "$ini" "$work/music.wav" > "$out" 2>/dev/null & local pid=$!
  for _ in $(seq 100); do xdotool search --name '^Voxtrellian' >/dev/null 2>&1 && break; sleep 0.1; done
  sleep 2  # let start-up work settle
  local hz; hz=$(getconf CLK_TCK)
  local w0; w0=$(date +%s%3N)
  local c0; c0=$(awk '{print $14+$15}' /proc/$pid/stat)
  sleep 10
  local c1; c1=$(awk '{print $14+$15}' /proc/$pid/stat)
  local w1; w1=$(date +%s%3N)
  kill $pid; wait $pid 2>/dev/null || true
  kill $wm 2>/dev/null || true
  # Seconds of the track heard per second of wall time, from the positions
  # the player traces (1.5 at tempo +50 %): under that when the player fell
  # behind (a starved player also spends less CPU in the window).
  local rate; rate=$(awk -v w0="$w0" -v w1="$w1" '$1 == "position-epoch-ms" && $2 >= w0 && $2 <= w1 {
      if (e0 == "") {e0 = $2; p0 = $3} e1 = $2; p1 = $3 }
    END { if (e0 == "" || e1 - e0 < 1000) print "0"; else printf "%.3f", (p1 - p0) / ((e1 - e0) / 1000) }' "$out")
  awk -v c0="$c0" -v c1="$c1" -v hz="$hz" -v rate="$rate" 'BEGIN { printf "%.2f %s\n", (c1-c0)/hz/10*100, rate }'
}

player_cpu() {
  xvfb-run -a bash -c "$(declare -f measure); player=$player work=$work measure $1"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

rounds=${ROUNDS:-3}
echo "Tempo +50 % (x1.5) on a ${seconds}-second music-like WAV, Rubber Band R3 real time; % of one core"
echo "(played: seconds of the track heard per second of wall time, 1.5 at x1.5; when the player falls"
echo " behind under load it also spends less, so its shares are given per second played at the row's"
echo " rate: CPU share x rate / played)"
printf '  %-6s %9s %8s %6s %7s %9s %8s %7s %9s %7s %6s %s\n' round "tool x1.5" "player" played ratio Cheaper "limit 8k" "tempo 0" played plain ratio load
: > "$work/rounds"
for r in $(seq "$rounds"); do
  t=$(tool)
  read -r p pr < <(player_cpu "$work/stretch.ini")
  read -r c cr < <(player_cpu "$work/cheap.ini")
  read -r k kr < <(player_cpu "$work/limit.ini")
  read -r u ur < <(player_cpu "$work/unity.ini")
  read -r n nr < <(player_cpu "$work/plain.ini")
  awk -v r="$r" -v t="$t" -v p="$p" -v pr="$pr" -v c="$c" -v cr="$cr" -v k="$k" -v kr="$kr" \
      -v u="$u" -v ur="$ur" -v n="$n" -v nr="$nr" \
      -v l="$(cut -d' ' -f1 /proc/loadavg)" -v rounds="$work/rounds" 'BEGIN {
    if (pr <= 0 || cr <= 0 || kr <= 0 || ur <= 0 || nr <= 0) { printf "  %-6s no positions traced\n", r; exit }
    pn = p * 1.5 / pr; cn = c * 1.5 / cr; kn = k * 1.5 / kr; un = u / ur; nn = n / nr
    printf "%s %s %s %s %s %s\n", t, pn, cn, kn, un, nn >> rounds
    printf "  %-6s %8.2f%% %7.2f%% %6.3f %7.2f %8.2f%% %8.2f%% %6.2f%% %7.3f %6.2f%% %6.2f %s\n", r, t, pn, pr, pn/t, cn, kn, un, ur, nn, un/nn, l }'
done
if [ ! -s "$work/rounds" ]; then
  echo "bench_stretch_playback.sh: no round traced the positions played" >&2
  exit 1
fi
col() { awk -v c="$1" '{ print $c }' "$work/rounds" | median; }
mt=$(col 1); mp=$(col 2); mc=$(col 3); mk=$(col 4); mu=$(col 5); mn=$(col 6)
mr=$(awk '{ print $2/$1 }' "$work/rounds" | median)
mq=$(awk '{ print $5/$6 }' "$work/rounds" | median)
awk -v t="$mt" -v p="$mp" -v c="$mc" -v k="$mk" -v r="$mr" -v u="$mu" -v n="$mn" -v q="$mq" \
  'BEGIN { printf "  %-6s %8.2f%% %7.2f%% %6s %7.2f %8.2f%% %8.2f%% %6.2f%% %7s %6.2f%% %6.2f\n", "median", t, p, "", r, c, k, u, "", n, q }'
echo "  goals: player at x1.5 under 12 % of one core (per second played); tempo 0 within 1.5 x plain playback"
