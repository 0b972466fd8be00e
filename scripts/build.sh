#!/usr/bin/env bash
# Configures and builds one preset: scripts/build.sh release|debug|asan|tsan|fuzz [cmake -D…]
set -euo pipefail
cd "$(dirname "$0")/.."
PRESET=${1:-release}
shift || true
cmake --preset "$PRESET" "$@" >/dev/null
cmake --build --preset "$PRESET"
