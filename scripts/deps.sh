#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the player need,
# but only those that are missing.  Sourced by the other scripts.
set -euo pipefail

VOX_PACKAGES=(
  build-essential cmake pkg-config
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev ffmpeg
  libsdl2-dev libsoundtouch-dev libfluidsynth-dev fluid-soundfont-gm
  libsndfile1-dev libmp3lame-dev libsqlite3-dev libfftw3-dev
  libsonic-dev librubberband-dev libmysofa-dev libcurl4-openssl-dev
  libebur128-dev
  icecast2 rubberband-cli sonic
  libspeechd-dev libsecret-1-dev libglib2.0-dev speech-dispatcher python3-gi dbus-daemon
  libwxgtk3.2-dev libgtk-3-dev libx11-dev
  xvfb xauth dbus-x11 at-spi2-core python3-pyatspi xdotool openbox xclip
  libgtest-dev libgmock-dev libbenchmark-dev
  time gettext
  xdg-utils desktop-file-utils
  yt-dlp
  libmpv2
  espeak-ng
)

vox_install_deps() {
  local missing=()
  for p in "${VOX_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}
