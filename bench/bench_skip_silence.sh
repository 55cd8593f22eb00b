#!/usr/bin/env bash
# CPU cost of skip silence while playing, against the playback's own cost
# (bench_skip_silence.cpp says how each is measured).  The file is speech:
# espeak-ng sentences with pauses of 0.7 to 2.2 s put between them by
# ffmpeg, about 40 % pauses, MINUTES long (default 10), 44100 Hz stereo,
# as 16-bit WAV and as MP3 at 128 kbps (what podcasts are).
# usage: [MINUTES=n] [ROUNDS=n] bench/bench_skip_silence.sh [build-dir]   (default: build-bench, Release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
if [ ! -x "$build/bench/bench_skip_silence" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOX_TESTS=OFF -DVOX_BENCH=ON >/dev/null
  cmake --build "$build" -j2 --target bench_skip_silence >/dev/null
fi
work=$(mktemp -d /tmp/vox-bench-skip.XXXXXX)
trap 'rm -rf "$work"' EXIT
minutes=${MINUTES:-10}
sentences=("The river ran past the old mill." "She opened the window and listened."
  "Nobody knew where the letter came from." "The train was late again this morning."
  "He counted the steps up to the tower." "A small boat waited by the harbour wall.")
gaps=(0.7 1.1 1.5 1.8 0.9 2.2)
trim="silenceremove=start_periods=1:start_threshold=-50dB"
for i in "${!sentences[@]}"; do
  espeak-ng -w "$work/r$i.wav" "${sentences[$i]}"
  ffmpeg -nostdin -v error -y -i "$work/r$i.wav" -af "$trim,areverse,$trim,areverse" -c:a pcm_s16le "$work/s$i.wav"
  ffmpeg -nostdin -v error -y -f lavfi -i anullsrc=r=22050:cl=mono -t "${gaps[$i]}" -c:a pcm_s16le "$work/g$i.wav"
  printf "file 's%d.wav'\nfile 'g%d.wav'\n" "$i" "$i" >> "$work/round.txt"
done
# Enough rounds of the six sentences for the length asked.
: > "$work/list.txt"
for _ in $(seq 1 $((minutes * 4))); do cat "$work/round.txt" >> "$work/list.txt"; done
ffmpeg -nostdin -v error -y -f concat -safe 0 -i "$work/list.txt" -ar 44100 -ac 2 -t $((minutes * 60)) "$work/speech.wav"
ffmpeg -nostdin -v error -y -i "$work/speech.wav" -b:a 128k "$work/speech.mp3"
for f in speech.wav speech.mp3; do
  echo "## $f"
  "$build/bench/bench_skip_silence" "$work/$f" "${ROUNDS:-5}"
done
