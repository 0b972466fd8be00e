#!/usr/bin/env bash
# Runs focus_bench on a private Xvfb with openbox and a private session bus.
#   bench/focus_bench.sh [build folder] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
source scripts/desktop.sh
unset DISPLAY DBUS_SESSION_BUS_ADDRESS
runtime=$(mktemp -d)
export XDG_RUNTIME_DIR="$runtime"  # the accessibility bus's socket goes here
start_desktop
trap 'stop_desktop; rm -rf "$runtime"' EXIT
"$build/bench/focus_bench" "$build/tests/qt_focus_app" "${2:-20}"
