#!/usr/bin/env bash
# A local video from the open to its first frame: the player's video
# player (bench_video_open: libmpv loaded, instance made, file opened, first
# frame drawn, all in a fresh process as a listener's first video) beside
# `mpv --frames=1` on the same file with the same video output, in
# interleaved rounds.  Both are timed from the start of the process to the
# moment it says its first frame is up, so each pays for loading and
# starting mpv.
# Outputs: "null" (no picture) and "x11" (software drawing, on a private
# Xvfb when no display is set).
# usage: [ROUNDS=n] bench/bench_video.sh [build-dir]   (default: build-bench, Release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
rounds=${ROUNDS:-9}
if [ ! -x "$build/bench/bench_video_open" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOX_BENCH=ON -DVOX_TESTS=OFF >/dev/null
  cmake --build "$build" -j3 --target bench_video_open >/dev/null
fi
command -v mpv >/dev/null || { echo "mpv (the Debian package) is needed as the reference" >&2; exit 1; }
work=$(mktemp -d /tmp/vox-bench-video.XXXXXX)
xvfb=""
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 & xvfb=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  export DISPLAY=:$(cat "$work/display")
fi
# 30 s of 1280x720 H.264 at 25 fps with AAC sound, as a downloaded film is.
film=$work/film.mkv
ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=30" \
  -f lavfi -i "sine=frequency=440:duration=30" -c:v libx264 -preset veryfast -c:a aac "$film"

# Runs both in turn, ROUNDS times, and times each from the start of its
# process to the line that says its first frame is up (mpv -v: "first video
# frame after restart shown"); the processes then end on their own.
python3 - "$build/bench/bench_video_open" "$film" "$rounds" <<'PY'
import statistics, subprocess, sys, time
ours, film, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])

def first_frame_ms(argv, marker):
    t0 = time.monotonic()
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    seen = None
    for line in p.stdout:
        if seen is None and marker in line:
            seen = (time.monotonic() - t0) * 1000
    p.wait()
    return seen if p.returncode == 0 else None

for vo in ("null", "x11"):
    player, mpv = [], []
    for _ in range(rounds):
        player.append(first_frame_ms([ours, film, vo], "first video frame shown"))
        mpv.append(first_frame_ms(["mpv", "--no-config", "-v", "--vo=" + vo, "--ao=null", "--hwdec=no",
                                   "--frames=1", film], "first video frame after restart shown"))
    player = [x for x in player if x is not None]
    mpv = [x for x in mpv if x is not None]
    if not player or not mpv:
        print("vo=%s: a run failed (player %d, mpv %d of %d)" % (vo, len(player), len(mpv), rounds))
        continue
    a, b = statistics.median(player), statistics.median(mpv)
    print("vo=%s: player %.0f ms, mpv %.0f ms, difference %+.0f ms (medians of %d rounds; worst %.0f / %.0f)"
          % (vo, a, b, a - b, rounds, max(player), max(mpv)))
PY
