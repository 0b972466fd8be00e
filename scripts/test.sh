#!/usr/bin/env bash
# Installs what is needed, builds with the address and undefined-behaviour
# sanitizers and warnings as errors, and runs every test: unit, integration
# (real sockets, network namespaces, the real program on a virtual display),
# the browser tests (real Chromium against the real program) and a bounded
# run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/install-e2e.sh

bash scripts/build.sh asan -DKESTROVA_WERROR=ON
bash scripts/build.sh fuzz

# Each fuzz target for a short, bounded time from its seed corpus; the
# targets are the tests/fuzz/*_fuzz.cc files, so a new one runs here too.
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
failed=0
for source in tests/fuzz/*_fuzz.cc; do
  target=$(basename "$source" .cc)
  corpus=$(mktemp -d)
  cp tests/fuzz/corpus/$target/* "$corpus"/
  if build/fuzz/tests/fuzz/$target -max_total_time="$FUZZ_SECONDS" -max_len=200000 \
      -rss_limit_mb=2048 -print_final_stats=0 "$corpus" >"$corpus.log" 2>&1; then
    echo "fuzz $target: ok for ${FUZZ_SECONDS}s"
  else
    echo "fuzz $target: FAILED"; tail -40 "$corpus.log"; failed=1
  fi
  rm -rf "$corpus" "$corpus.log"
done
[ $failed -eq 0 ] || exit 1

source scripts/desktop.sh
start_desktop
trap stop_desktop EXIT
ctest --preset asan --output-on-failure -j2
