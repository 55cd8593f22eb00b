#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and plays the bundled sample
# (to the default sound card, or to the no-sound device when there is none).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
vox_install_deps
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOX_TESTS=OFF
cmake --build "$root/build" -j"$(nproc)" --target vox-render
exec "$root/build/src/vox-render" "$@" "$root/data/sample.ogg"
