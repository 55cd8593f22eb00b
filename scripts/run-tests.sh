#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds and runs every test twice: a
# normal build, then one with AddressSanitizer and UndefinedBehaviorSanitizer.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
vox_install_deps || exit 1
jobs=$(nproc)
status=0

run_suite() {  # name, build dir, extra cmake args...
  local name=$1 dir=$2; shift 2
  echo "=== $name build ==="
  cmake -S "$root" -B "$dir" -DVOX_BENCH=OFF "$@" >/dev/null || return 1
  cmake --build "$dir" -j"$jobs" || return 1
  echo "=== $name tests ==="
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 300)
}

run_suite "normal" "$root/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "sanitizer" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DVOX_SANITIZE=ON || status=1

if [ $status -ne 0 ]; then echo "SOME TESTS FAILED"; else echo "ALL TESTS PASSED"; fi
exit $status
