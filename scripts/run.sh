#!/usr/bin/env bash
# Installs what is needed, builds the program and runs it. With no DISPLAY it
# brings up a virtual desktop (Xvfb, openbox, an xterm) and removes it on exit.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Only the program: the tests and benchmarks are the test command's business.
cmake --preset release >/dev/null
cmake --build --preset release --target kestrova

if [ -n "${DISPLAY:-}" ]; then
  exec build/release/kestrova "$@"
fi

source scripts/desktop.sh
start_desktop
echo "Virtual desktop on DISPLAY=$DISPLAY (Ctrl-C stops the program and the desktop)"
build/release/kestrova --verbose "$@" &
APP=$!
trap 'kill $APP 2>/dev/null || true' INT TERM
rc=0
wait $APP || rc=$?
wait $APP 2>/dev/null || true
stop_desktop
exit $rc
