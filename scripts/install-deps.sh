#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Kestrova need.
# Idempotent: packages already present are skipped, so a second run is quick.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config clang-14 libclang-rt-14-dev
  # libraries
  libboost1.81-dev libboost-json1.81-dev libssl-dev libsystemd-dev
  qt6-base-dev libqrencode-dev libx264-dev libyuv-dev
  # the update check: HTTPS with HTTP/2, and URLs checked before use
  libcurl4-openssl-dev libboost-url1.81-dev
  # window list, frames and screens (EWMH, RandR)
  libxcb1-dev libxcb-ewmh-dev libxcb-randr0-dev
  # window owners' pids as the X server knows them (X-Resource)
  libxcb-res0-dev
  # apps' icons drawn from SVG files
  qt6-svg-dev
  # screen capture and JPEG
  libxcb-shm0-dev libxcb-damage0-dev libxcb-xfixes0-dev libturbojpeg0-dev
  # input (XTest), the keyboard layout, and text split into characters
  libxcb-xtest0-dev libxkbcommon-x11-dev libicu-dev
  # keeping the display awake (screen saver suspension, DPMS)
  libxcb-screensaver0-dev libxcb-dpms0-dev
  # the focused text field, read through the accessibility service (AT-SPI2)
  libatspi2.0-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev nodejs
  # private D-Bus daemons, and the accessibility bus they start on demand
  dbus-daemon at-spi2-core
  # the browser the end-to-end tests drive
  chromium
  # the desktop the program runs on when no display is set, and the tests' display
  xvfb openbox xterm x11-utils x11-xkb-utils xauth
  # the check of the autostart entry the program writes
  desktop-file-utils
  # reading the settings window's QR code back from a grab
  zbar-tools
  # the tray, notification and window-manager stand-ins of the whole-program tests
  trayer xdotool python3-dbusmock
  # the CLIPBOARD selection read and written as another program would
  xclip
  # screenshots of the whole desktop (xwd), kept for review
  x11-apps
  # network namespaces for the outside-peer tests
  iproute2 procps
  # a real screen locker to unlock from the phone, and xset for the display
  xsecurelock x11-xserver-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Some nodejs builds carry npm themselves; Debian's own nodejs needs the npm package.
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
