#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and starts the player on the
# bundled sample.  Without a display it runs under a virtual one and prints
# what it announces (Ctrl+C ends it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
vox_install_deps
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOX_TESTS=OFF >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target voxtrellian-launcher vox-render
player=$root/build/src/voxtrellian
sample=$root/data/sample.ogg
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$player" "$@" "$sample"
fi
echo "No display: running under a virtual display; announcements follow."
# A machine without a sound card still plays, to SDL's silent driver.
[ -d /dev/snd ] || export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
log=$(mktemp /tmp/vox-speech.XXXXXX)
# Track changes are announced only when asked for; ask for them here.
settings=$(mktemp -d /tmp/vox-settings.XXXXXX)/Voxtrellian.ini
printf '[Speech]\nTrackChange=1\n' > "$settings"
tail -f "$log" & tailer=$!
trap 'kill $tailer 2>/dev/null' EXIT
xvfb-run -a dbus-run-session -- "$player" --settings "$settings" --speech-log "$log" "$@" "$sample"
