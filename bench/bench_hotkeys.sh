#!/usr/bin/env bash
# The delay from a global hotkey press to its command, under the GUI tests'
# private X server with a window manager, next to the window's own key.
# usage: [VOX_BENCH_ROUNDS=n] bench_hotkeys.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
"$root/tests/gui/run_gui_test.sh" "$root/bench/hotkey_latency.py" "$build/src/voxtrellian" | grep -v '^$'
