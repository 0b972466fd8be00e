#!/usr/bin/env bash
# Runs a command (the HTTPS browser test) as root in a network namespace and
# a mount namespace of its own, where this computer looks like one on a
# tailnet and a home network:
#   tailscale0  100.100.7.1/32   (a veth whose other end, ts-far, stays here)
#   eth9        10.213.9.1/24    (a veth whose other end, home-far, stays here)
#   lo          up
# and /usr/bin/tailscale is tests/support/fake_tailscale, through an overlay
# on /usr/bin. No interface leads out of the namespace, so nothing the
# program, Chromium or the test sends leaves it. The kernel here has no dummy
# interfaces, hence the veth pairs.
#
# Exits 77 (skipped) when it is not root or cannot make the namespaces, the
# interfaces or the overlay, and says why.
#
# Usage: https_namespaces.sh <command> [arguments…]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
FAKE="$ROOT/tests/support/fake_tailscale"

skip() {
  echo "https_namespaces: skipped: $*" >&2
  exit 77
}

if [ "$#" -eq 0 ]; then
  echo "usage: $0 <command> [arguments…]" >&2
  exit 2
fi

if [ -z "${KESTROVA_HTTPS_NAMESPACES:-}" ]; then
  [ "$(id -u)" = 0 ] || skip "private network and mount namespaces need root"
  command -v unshare >/dev/null || skip "unshare is missing"
  command -v ip >/dev/null || skip "ip (iproute2) is missing"
  unshare --net --mount --propagation private true 2>/dev/null ||
    skip "unshare --net --mount is refused here"
  exec env KESTROVA_HTTPS_NAMESPACES=1 unshare --net --mount --propagation private bash "$0" "$@"
fi

# ---- inside the namespaces ----
ip link set lo up || skip "lo cannot be brought up"

# $1 interface, $2 its far end, $3 address/prefix
add_interface() {
  ip link add "$1" type veth peer name "$2" 2>/dev/null || skip "no veth interfaces ($1)"
  ip addr add "$3" dev "$1"
  ip link set "$2" up
  ip link set "$1" up
}
add_interface tailscale0 ts-far 100.100.7.1/32
add_interface eth9 home-far 10.213.9.1/24

# The overlay's upper layer adds one file to /usr/bin; the mount goes with
# the namespace, and the layer's folder when the command ends.
LAYER="$(mktemp -d /tmp/kestrova-https-ns.XXXXXX)"
trap 'rm -rf "$LAYER" || true' EXIT
mkdir "$LAYER/upper" "$LAYER/work"
cp "$FAKE" "$LAYER/upper/tailscale"
chmod 0755 "$LAYER/upper/tailscale"
mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$LAYER/upper,workdir=$LAYER/work" /usr/bin \
  2>/dev/null || skip "an overlay on /usr/bin cannot be mounted"
cmp -s "$FAKE" /usr/bin/tailscale || skip "/usr/bin/tailscale is not the fake tool after the mount"

# Not exec: the trap removes the layer's folder afterwards (the mount goes
# with the namespace).
status=0
"$@" || status=$?
exit "$status"
