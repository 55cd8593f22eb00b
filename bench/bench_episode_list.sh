#!/usr/bin/env bash
# The longest GUI-thread stall while the Podcasts window fills its episode
# list, for feeds of 5,000 and 20,000 episodes, under the GUI tests' private
# X server and AT-SPI bus (as a screen reader user has it).
# usage: bench_episode_list.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
for n in ${COUNTS:-5000 20000}; do
  VOX_BENCH_EPISODES=$n "$root/tests/gui/run_gui_test.sh" "$root/bench/episode_list_stalls.py" \
    "$build/src/voxtrellian" | grep '^episodes'
done
