#!/usr/bin/env bash
# This program against x0vncserver + noVNC, side by side: one command.
#
#   bench/peer_compare/run.sh
#
# Installs the peer (Debian packages) when missing, builds the workload,
# then runs compare.js (see there for the settings: BENCH_RUNS,
# BENCH_SECONDS, KESTROVA_BIN, ...). The program listens on the fixed port
# 9248, so as root the benchmark runs in a network namespace of its own
# (BENCH_UNSHARE=0 to run in the current one, as when it already is one).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
export KESTROVA_BIN="${KESTROVA_BIN:-$root/build/release/kestrova}"

# The peer, its web page and the desktop, installed only when missing.
missing=()
command -v x0vncserver >/dev/null || missing+=(tigervnc-scraping-server)
command -v websockify >/dev/null || missing+=(websockify)
[[ -f /usr/share/novnc/vnc.html ]] || missing+=(novnc)
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v openbox >/dev/null || missing+=(openbox)
command -v xterm >/dev/null || missing+=(xterm)
command -v xprop >/dev/null || missing+=(x11-utils)
[[ -f /usr/include/xcb/xcb.h ]] || missing+=(libxcb1-dev)
command -v cc >/dev/null || missing+=(gcc)
[[ -x /usr/bin/chromium ]] || missing+=(chromium)
command -v node >/dev/null || missing+=(nodejs npm)
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  $sudo apt-get install -y --no-install-recommends "${missing[@]}" >&2 ||
    { $sudo apt-get update >&2 && $sudo apt-get install -y --no-install-recommends "${missing[@]}" >&2; }
fi

if [[ ! -d "$root/tests/e2e/node_modules/playwright-core" ]]; then
  echo "installing playwright-core (scripts/install-e2e.sh)" >&2
  "$root/scripts/install-e2e.sh" >&2
fi
if [[ ! -x "$KESTROVA_BIN" ]]; then
  echo "building the program into build/release" >&2
  (cd "$root" && cmake --preset release >/dev/null && cmake --build build/release --target kestrova) >&2
fi

# The workload: the moving box and the time patches.
out="${BENCH_BUILD_DIR:-$root/build/peer_compare}"
mkdir -p "$out"
if [[ ! -x "$out/workload" || "$here/workload.c" -nt "$out/workload" ]]; then
  cc -O2 -Wall -o "$out/workload" "$here/workload.c" -lxcb
fi
export BENCH_WORKLOAD="$out/workload"

# A namespace of our own when we can make one and are not told otherwise.
if [[ "${BENCH_UNSHARE:-1}" == 1 && $(id -u) -eq 0 ]] && command -v unshare >/dev/null; then
  # shellcheck disable=SC2016  # $0 expands in the inner shell
  exec unshare -n bash -c 'ip link set lo up && exec node "$0"' "$here/compare.js"
fi
exec node "$here/compare.js"
