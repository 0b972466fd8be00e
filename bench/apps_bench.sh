#!/usr/bin/env bash
# Runs apps_bench on a private Xvfb with openbox, so the figures do not
# depend on the desktop it is started from.
#   bench/apps_bench.sh [build folder] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
source scripts/desktop.sh
unset DISPLAY
start_desktop
trap stop_desktop EXIT
QT_QPA_PLATFORM=offscreen "$build/bench/apps_bench" "${2:-10}"
