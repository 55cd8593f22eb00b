#!/usr/bin/env bash
# Runs one GUI test script against the player the way a screen reader sees
# it: a private X server (Xvfb), a window manager (dialogs need one to get
# focus), a private D-Bus session and the AT-SPI bus.
# usage: run_gui_test.sh TEST.py PLAYER-BINARY
set -u
test_py=$(readlink -f "$1"); player=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)
run=$(mktemp -d /tmp/vox-gui.XXXXXX); chmod 700 "$run"
export HOME=$run XDG_CONFIG_HOME=$run/config XDG_DATA_HOME=$run/data XDG_CACHE_HOME=$run/cache \
       XDG_STATE_HOME=$run/state XDG_RUNTIME_DIR=$run/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY NO_AT_BRIDGE SESSION_MANAGER
export VOX_GUI_RUN=$run VOX_PLAYER=$player PYTHONPATH=$here
export SDL_AUDIODRIVER=dummy VOX_SCREEN_READER=0
# The player lists here every text it looked up that the catalogue lacks.
export VOX_MISSING_TEXTS=$run/missing-texts.txt
timeout -k 5 240 dbus-run-session -- bash -c '
  run=$1; test_py=$2
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$run/display" >/dev/null 2>&1 & xp=$!
  for i in $(seq 100); do [ -s "$run/display" ] && break; sleep 0.05; done
  export DISPLAY=:$(cat "$run/display")
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 & bp=$!
  gsettings set org.gnome.desktop.interface toolkit-accessibility true 2>/dev/null
  openbox >/dev/null 2>&1 & wp=$!
  /usr/bin/python3 "$test_py"; rc=$?
  kill $wp $bp $xp 2>/dev/null; wait 2>/dev/null
  exit $rc
' _ "$run" "$test_py"
rc=$?
missed=$(sort -u "$VOX_MISSING_TEXTS" 2>/dev/null)
if [ -n "$missed" ]; then
  echo "Shown or spoken but not in po/voxtrellian.pot (mark them, then run scripts/update-pot.sh):" >&2
  echo "$missed" >&2
  [ $rc -eq 0 ] && rc=1
fi
[ $rc -eq 0 ] && rm -rf "$run" || echo "kept $run for inspection"
exit $rc
