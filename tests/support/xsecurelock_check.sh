#!/bin/bash
# Shows that xsecurelock with authproto_kestrova_test works as a real locker
# on a private Xvfb with openbox: it locks (keyboard grabbed), a wrong password
# typed through XTest leaves it locked, the right one makes it exit 0 and lets
# go of the keyboard with no key left down. Exits 0 when all of that holds.
set -u

here=$(cd "$(dirname "$0")" && pwd)
authproto=$here/authproto_kestrova_test
password='Kx7 pa55!'
work=$(mktemp -d)
pids=()

cleanup() {
  local pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "xsecurelock_check: FAIL: $*" >&2
  sed 's/^/  xsecurelock: /' "$work/xsecurelock.log" >&2 2>/dev/null
  exit 1
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Polls "$@" every 20 ms for up to $1 ms.
wait_for() {
  local limit=$1 start
  shift
  start=$(now_ms)
  until "$@"; do
    (($(now_ms) - start > limit)) && return 1
    sleep 0.02
  done
}

# Prints what the X server says about the keyboard: "grabbed" when another
# client holds the keyboard grab, else "free"; then "keys-down" when any key
# is down, else "keys-up".
keyboard_state() {
  python3 - <<'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                            ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
x.XUngrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
if not d:
    sys.exit(3)
GrabSuccess, GrabModeAsync = 0, 1
grabbed = x.XGrabKeyboard(d, x.XDefaultRootWindow(d), 0, GrabModeAsync,
                          GrabModeAsync, 0) != GrabSuccess
if not grabbed:
    x.XUngrabKeyboard(d, 0)
keys = ctypes.create_string_buffer(32)
x.XQueryKeymap(d, keys)
x.XCloseDisplay(d)
print("grabbed" if grabbed else "free",
      "keys-down" if any(keys.raw) else "keys-up")
PY
}

# Our own server on a display in :260-:269. Two copies may race for one
# number: the lock file holding our server's pid says which one won.
own_server() {
  kill -0 "$2" 2>/dev/null && [[ -S /tmp/.X11-unix/X$1 ]] &&
    [[ $(tr -d ' \n' <"/tmp/.X$1-lock" 2>/dev/null) == "$2" ]]
}
server_gone() { ! kill -0 "$1" 2>/dev/null; }
start_xvfb() {
  local n pid
  for n in {260..269}; do
    [[ -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pid=$!
    wait_for 5000 eval "own_server $n $pid || server_gone $pid"
    if own_server "$n" "$pid" && DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
      pids+=("$pid")
      export DISPLAY=":$n"
      return 0
    fi
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  return 1
}

xsl_running() { kill -0 "$xsl" 2>/dev/null; }
no_auth() { ! pgrep -P "$xsl" -x auth_x11 >/dev/null; }
xsl_gone() { ! xsl_running; }

# Wakes the prompt (xsecurelock drops the key that wakes it), clears the field
# and types a password, as the unlock typing does.
type_password() {
  xdotool key shift
  sleep 0.7
  xdotool key --delay 12 BackSpace BackSpace BackSpace BackSpace BackSpace
  xdotool type --delay 45 -- "$1"
  sleep 0.3
  xdotool key Return
}

start_xvfb || fail "no free display in :260-:269"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for 5000 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
  fail "openbox did not start"

start=$(now_ms)
# xsecurelock will not lock when it sees a Wayland session.
env -u WAYLAND_DISPLAY KESTROVA_TEST_PASSWORD="$password" \
  XSECURELOCK_AUTHPROTO="$authproto" \
  XSECURELOCK_SAVER=saver_blank \
  XSECURELOCK_BLANK_TIMEOUT=-1 \
  xsecurelock -- touch "$work/locked" >"$work/xsecurelock.log" 2>&1 &
xsl=$!
pids+=("$xsl")
wait_for 5000 test -e "$work/locked" || fail "xsecurelock did not lock"
echo "locked after $(($(now_ms) - start)) ms"
[[ $(keyboard_state) == "grabbed "* ]] || fail "locked but the keyboard is not grabbed"

type_password 'wrong one'
returned=$(now_ms)
wait_for 5000 grep -q "auth child failed" "$work/xsecurelock.log" ||
  fail "no failed attempt after a wrong password"
wait_for 5000 no_auth || fail "the prompt stayed up after a wrong password"
echo "wrong password refused $(($(now_ms) - returned)) ms after Return"
xsl_running || fail "a wrong password unlocked"
[[ $(keyboard_state) == "grabbed "* ]] || fail "keyboard let go after a wrong password"
echo "wrong password: still locked"

type_password "$password"
returned=$(now_ms)
wait_for 5000 xsl_gone || fail "the right password did not unlock"
echo "exited $(($(now_ms) - returned)) ms after Return"
wait "$xsl"
status=$?
unset 'pids[-1]'
((status == 0)) || fail "xsecurelock exited with status $status"
state=$(keyboard_state)
[[ $state == "free keys-up" ]] || fail "after unlocking the keyboard is: $state"
echo "right password: unlocked, keyboard free, no key down"
echo "xsecurelock_check: OK"
