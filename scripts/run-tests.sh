#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds and runs every test twice: a
# normal build, then one with AddressSanitizer and UndefinedBehaviorSanitizer.
# Then the programs whose threads share the most (the audio layer, playback,
# the background tasks, the network workers, the download queue, the
# yt-dlp runs and the updater) once more under ThreadSanitizer; the others
# are left out to keep CI short.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
vox_install_deps || exit 1
jobs=$(nproc)
status=0

run_suite() {  # name, build dir, extra cmake args...  ($skip: ctest -E pattern)
  local name=$1 dir=$2; shift 2
  echo "=== $name build ==="
  cmake -S "$root" -B "$dir" -DVOX_BENCH=OFF "$@" >/dev/null || return 1
  cmake --build "$dir" -j"$jobs" || return 1
  echo "=== $name tests ==="
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 300 ${skip:+-E "$skip"})
}

run_suite "normal" "$root/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1
# Every test, the window tests included, runs again under the sanitizers.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "sanitizer" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DVOX_SANITIZE=ON || status=1

run_tsan() {
  local dir=$root/build-tsan t
  echo "=== thread sanitizer build ==="
  cmake -S "$root" -B "$dir" -DVOX_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOX_TSAN=ON >/dev/null || return 1
  cmake --build "$dir" -j"$jobs" --target audiolib_tests playback_tests shell_tests net_tests podcasts_tests persistence_tests updates_tests youtube_tests || return 1
  echo "=== thread sanitizer tests ==="
  mkdir -p "$dir/test-tmp"
  for t in audiolib playback shell net podcasts persistence updates youtube; do
    (cd "$dir" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" SDL_AUDIODRIVER=dummy \
      VOX_TEST_TMP="$dir/test-tmp" "./tests/${t}_tests") || return 1
  done
}
run_tsan || status=1

if [ $status -ne 0 ]; then echo "SOME TESTS FAILED"; else echo "ALL TESTS PASSED"; fi
exit $status
