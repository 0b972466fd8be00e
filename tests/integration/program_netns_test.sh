#!/usr/bin/env bash
# The real program in a network namespace of its own, with a home-network
# interface, a peer on the home network and a peer outside every admitted
# range: the listen addresses, the gate's exact refusal, and the
# single-instance claim across two processes and with no lock file possible.
#
#   kestrova-host: ethk0 10.213.0.1/24 (home network), wlk1 198.51.100.1/24
#   kestrova-lan:  10.213.0.2   -> admitted
#   kestrova-out:  198.51.100.2 -> refused
set -euo pipefail

KESTROVA=$(realpath "$1")
if [ "$(id -u)" -ne 0 ] || ! ip netns add kst-probe-$$ 2>/dev/null; then
  echo "SKIP: needs root and network namespaces"
  exit 77
fi
ip netns del kst-probe-$$

HOST=kst-host-$$ LAN=kst-lan-$$ OUT=kst-out-$$
WORK=$(mktemp -d /tmp/kst-XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for ns in $HOST $LAN $OUT; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; [ -f "$WORK/first.log" ] && sed 's/^/  first: /' "$WORK/first.log"; exit 1; }

for ns in $HOST $LAN $OUT; do ip netns add "$ns"; ip -n "$ns" link set lo up; done
ip link add ethk0 netns $HOST type veth peer name lan0 netns $LAN
ip link add wlk1 netns $HOST type veth peer name out0 netns $OUT
ip -n $HOST addr add 10.213.0.1/24 dev ethk0
ip -n $HOST addr add 198.51.100.1/24 dev wlk1
ip -n $LAN addr add 10.213.0.2/24 dev lan0
ip -n $OUT addr add 198.51.100.2/24 dev out0
for pair in "$HOST ethk0" "$HOST wlk1" "$LAN lan0" "$OUT out0"; do
  set -- $pair; ip -n "$1" link set "$2" up
done
ip -n $OUT route add 10.213.0.0/24 via 198.51.100.1

# A display of our own unless one is given (the program needs an X display),
# with a window manager: the settings window is closed the way a user does.
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 120 160); do [ -e /tmp/.X11-unix/X$n ] || { DNUM=$n; break; }; done
  Xvfb :$DNUM -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  PIDS+=($!)
  export DISPLAY=:$DNUM
  for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$DNUM ] && break; sleep 0.1; done
  openbox >/dev/null 2>&1 &
  PIDS+=($!)
fi

export XDG_DATA_HOME=$WORK/data HOME=$WORK/home ASAN_OPTIONS=detect_leaks=0
mkdir -p "$HOME"
ip netns exec $HOST "$KESTROVA" --verbose >"$WORK/first.log" 2>&1 &
FIRST=$!
PIDS+=($FIRST)

listening() { ip netns exec $HOST ss -Hltn | awk '{print $4}' | sort; }
for _ in $(seq 300); do [ "$(listening | wc -l)" -ge 3 ] && break; sleep 0.1; done
expected=$'10.213.0.1:9248\n127.0.0.1:9248\n127.0.0.1:9250'
[ "$(listening)" = "$expected" ] || fail "listeners are: $(listening | tr '\n' ' ')"
echo "ok - listens on 10.213.0.1:9248, 127.0.0.1:9248 (the direct link) and 127.0.0.1:9250"

# Sends one request from a namespace and prints exactly what comes back.
fetch() {
  ip netns exec "$1" bash -c 'exec 3<>/dev/tcp/'"$2"'/'"$3"' || exit 1
    printf "GET / HTTP/1.1\r\nHost: x\r\n\r\n" >&3; cat <&3'
}

printf 'HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 41\r\nConnection: close\r\nCache-Control: no-store\r\n\r\nKestrova does not open from this network.' >"$WORK/refusal"
fetch $OUT 10.213.0.1 9248 >"$WORK/out-answer" || fail "outside peer could not connect"
cmp -s "$WORK/refusal" "$WORK/out-answer" || fail "outside peer got: $(cat -A "$WORK/out-answer")"
grep -q '^Kestrova refused 198.51.100.2:[0-9]*$' "$WORK/first.log" || fail "no refusal log line"
echo "ok - outside peer gets exactly the 403 and the close"

fetch $LAN 10.213.0.1 9248 >"$WORK/lan-answer" || fail "home peer could not connect"
head -c 15 "$WORK/lan-answer" | grep -q '^HTTP/1.1 200 OK' || fail "home peer got: $(head -c 300 "$WORK/lan-answer")"
grep -q 'Connect to ' "$WORK/lan-answer" || fail "home peer did not get the pair page"
echo "ok - home-network peer is admitted and gets the pair page"

# Both owner links open: the direct one on this computer, the home one from
# the home network. The key is read from the registry: with standard output
# not a terminal, the links are printed nowhere.
KEY=$(python3 -c 'import json,sys
print(next(r["token"] for r in json.load(open(sys.argv[1])) if r["name"] == "Link from the Mac window"))' \
  "$XDG_DATA_HOME/Velmorin/devices.json") || fail "no owner link in devices.json"
! grep -q "$KEY" "$WORK/first.log" || fail "the owner key reached the log or standard output"
get() {
  ip netns exec "$1" bash -c 'exec 3<>/dev/tcp/'"$2"'/'"$3"' || exit 1
    printf "GET /?k='"$KEY"' HTTP/1.1\r\nHost: x\r\n\r\n" >&3; cat <&3'
}
for link in "$HOST 127.0.0.1 9248" "$LAN 10.213.0.1 9248"; do
  set -- $link
  get "$1" "$2" "$3" >"$WORK/owner-answer" || fail "$2:$3 did not answer"
  grep -q '<canvas id="vframe">' "$WORK/owner-answer" || fail "$2:$3 gave: $(head -c 300 "$WORK/owner-answer")"
done
echo "ok - the direct link (127.0.0.1) and the home-network link both open the client"
# Relayed is the listener, not the address: only the relay's gets the Secure cookie.
cookie() { get "$@" | tr -d '\r' | grep '^Set-Cookie: velmorin='; }
cookie $HOST 127.0.0.1 9248 | grep -q 'HttpOnly$' || fail "9248 took a local viewer for a relayed one"
cookie $HOST 127.0.0.1 9250 | grep -q 'HttpOnly; Secure$' || fail "no Secure cookie on 9250"
echo "ok - a viewer on 127.0.0.1:9248 is not taken for a relayed one"

# The first copy's settings window (a window of its pid called Kestrova), closed
# with Alt+F4 as a user closes it; the program keeps running.
settings() { xdotool search --onlyvisible --pid $FIRST --name '^Kestrova$' 2>/dev/null | head -1 || true; }
for _ in $(seq 300); do [ -n "$(settings)" ] && break; sleep 0.1; done
[ -n "$(settings)" ] || fail "the first copy shows no settings window"
for _ in $(seq 20); do
  win=$(settings)
  [ -z "$win" ] && break
  xdotool windowactivate --sync "$win" key --clearmodifiers alt+F4 2>/dev/null || true
  sleep 0.5
done
[ -z "$(settings)" ] || fail "the settings window did not close"

# A support folder that cannot hold the lock file: the copy says why on
# standard error and exits 1, asking no running copy to show itself.
printf 'not a folder' >"$WORK/blocked"
rc=0
XDG_DATA_HOME=$WORK/blocked ip netns exec $HOST timeout 20 "$KESTROVA" --verbose \
  >"$WORK/blocked.out" 2>"$WORK/blocked.log" || rc=$?
[ $rc -eq 1 ] || fail "copy without a lock file exited $rc: $(cat "$WORK/blocked.log")"
grep -qxF "Kestrova could not start: cannot open $WORK/blocked/Velmorin/lock: Not a directory" \
  "$WORK/blocked.log" || fail "no reason on stderr: $(cat "$WORK/blocked.log")"
echo "ok - a copy that cannot open its lock file says why and exits 1"

# A second copy asks the first to show itself and leaves without touching anything.
before=$(stat -c %Y:%s "$XDG_DATA_HOME/Velmorin/lock")
# Only the second copy asked: the one without a lock file, started earlier, did not.
[ -z "$(settings)" ] || fail "a copy without a lock file brought the window back"
rc=0
ip netns exec $HOST timeout 20 "$KESTROVA" >"$WORK/second.log" 2>&1 || rc=$?
[ $rc -eq 0 ] || fail "second copy exited $rc: $(cat "$WORK/second.log")"
for _ in $(seq 200); do [ -n "$(settings)" ] && break; sleep 0.1; done
[ -n "$(settings)" ] || fail "first copy was not asked to show its window"
[ "$(stat -c %Y:%s "$XDG_DATA_HOME/Velmorin/lock")" = "$before" ] || fail "lock file changed"
kill -0 $FIRST || fail "first copy died"
fetch $HOST 127.0.0.1 9250 | head -c 15 | grep -q '^HTTP/1.1 200 OK' || fail "first copy stopped serving"
echo "ok - a second copy exits 0 and the first keeps serving"

# A sanitizer's report in either copy fails the test, also one (a data race)
# after which the program goes on.
if grep -q 'Sanitizer' "$WORK/first.log" "$WORK/second.log" "$WORK/blocked.log"; then
  fail "a sanitizer reported: $(grep -h -A30 'Sanitizer' "$WORK/second.log" | head -40)"
fi
echo "ok - no sanitizer report"
echo "8 passed, 0 failed"
