#!/usr/bin/env bash
# Time from an MPRIS PlayPause call to the state change on the bus, with a
# Ping of the player in the same rounds as the reference, under the GUI
# tests' private X server and session bus.
# usage: [ROUNDS=n] bench_mpris.sh [build-dir]   (default: build, 30 rounds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
VOX_BENCH_ROUNDS=${ROUNDS:-30} "$root/tests/gui/run_gui_test.sh" "$root/bench/mpris_latency.py" \
  "$build/src/voxtrellian" | grep '^mpris'
