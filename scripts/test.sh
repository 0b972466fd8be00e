#!/usr/bin/env bash
# Installs what is needed, builds with the address and undefined-behaviour
# sanitizers and warnings as errors, and runs every test: unit, integration
# (real sockets, network namespaces, the real program on a virtual display),
# the browser tests (real Chromium against the real program) and a bounded
# run of each fuzz target; then the unit and integration tests again under the
# thread sanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/install-e2e.sh

bash scripts/build.sh asan -DKESTROVA_WERROR=ON
# GCC 12 warns that the thread sanitizer cannot see the atomic fences Asio
# uses (-Wtsan), so this build keeps warnings as warnings; the asan build
# above holds the same code to -Werror.
bash scripts/build.sh tsan
bash scripts/build.sh fuzz

# Each fuzz target for a short, bounded time from its seed corpus; the
# targets are the tests/fuzz/*_fuzz.cc files, so a new one runs here too.
FUZZ_SECONDS=${FUZZ_SECONDS:-10}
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

# The unit and integration tests again under the thread sanitizer; the pages'
# tests (browser and node) run in the asan run above. GCC 12's runtime stops
# with "unexpected memory mapping" where a newer kernel randomises mappings
# more than it expects, so address randomisation is off for this run.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then no_aslr=(setarch "$(uname -m)" -R); fi
# The widget tests stay out: Qt's own worker threads (image scaling, fonts)
# are not instrumented and read as races; the code they test runs on the
# main thread only.
TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp" \
  "${no_aslr[@]}" ctest --preset tsan --output-on-failure -j2 -E '^(e2e\.|web\.page_logic$)' \
  -LE qt_widgets
