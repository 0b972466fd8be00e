#!/usr/bin/env bash
# Runs lock_bench on a private Xvfb with openbox and private buses: a system
# bus where python-dbusmock's logind knows this program's session (so the
# query reads a real LockedHint over D-Bus), and an empty session bus.
#   bench/lock_bench.sh [build folder] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
source scripts/desktop.sh
unset DISPLAY
start_desktop
work=$(mktemp -d)
cleanup() {
  [[ -n ${mock:-} ]] && kill "$mock" 2>/dev/null || true
  [[ -n ${bus:-} ]] && kill "$bus" 2>/dev/null || true
  rm -rf "$work"
  stop_desktop
}
trap cleanup EXIT
dbus-daemon --session --nofork --print-address=1 >"$work/address" &
bus=$!
for _ in $(seq 50); do [[ -s $work/address ]] && break; sleep 0.1; done
export DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$work/address")
/usr/bin/python3 -m dbusmock --system -t logind >/dev/null 2>&1 &
mock=$!
for _ in $(seq 100); do
  gdbus introspect --system --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 \
    >/dev/null 2>&1 && break
  sleep 0.1
done
gdbus call --system --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 \
  --method org.freedesktop.DBus.Mock.AddSession bench seat0 "$(id -u)" "$(id -un)" true >/dev/null
export XDG_SESSION_ID=bench
QT_QPA_PLATFORM=offscreen "$build/bench/lock_bench" "${2:-200}"
