#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short while
# (FUZZ_SECONDS, default 60).  Parsers of files and network text must never
# crash or read out of bounds on hostile input.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
VOX_PACKAGES+=(clang libclang-rt-14-dev)
vox_install_deps
build=$root/build-fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DVOX_FUZZ=ON -DVOX_TESTS=OFF -DVOX_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_targets
status=0
for target in "$build"/tests/fuzz/*_fuzz; do
  echo "=== $(basename "$target") ==="
  name=$(basename "$target")
  mkdir -p "$build/corpus/$name"
  # New inputs go to the first folder; the seeds kept in the tree (cases
  # that once failed) are read as well.
  seeds=()
  [ -d "$root/tests/fuzz/corpus/$name" ] && seeds=("$root/tests/fuzz/corpus/$name")
  "$target" -max_total_time="${FUZZ_SECONDS:-60}" -max_len=65536 "$build/corpus/$name" "${seeds[@]}" || status=1
done
exit $status
