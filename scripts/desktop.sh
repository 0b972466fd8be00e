#!/usr/bin/env bash
# Brings up the embedded default desktop for a program when no display is set:
# Xvfb 1920x1080x24, openbox and an xterm, and a session bus of its own when
# none is set (a desktop session has one; without it, D-Bus clients start one
# through dbus-launch on the display, which was seen to hang a start). Source
# it; it sets DISPLAY (and DBUS_SESSION_BUS_ADDRESS) and DESKTOP_PIDS, and
# `stop_desktop` tears it all down.

DESKTOP_PIDS=()

start_desktop() {
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    local bus
    bus=$(mktemp)
    dbus-daemon --session --nofork --print-address=1 >"$bus" 2>/dev/null &
    DESKTOP_PIDS+=($!)
    local _try
    for _try in $(seq 100); do
      [ -s "$bus" ] && break
      sleep 0.05
    done
    DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$bus")
    export DBUS_SESSION_BUS_ADDRESS
    rm -f "$bus"
  fi
  local n
  for n in $(seq 99 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then break; fi
  done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  DESKTOP_PIDS+=($!)
  export DISPLAY=":$n"
  local _
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    sleep 0.1
  done
  openbox >/dev/null 2>&1 &
  DESKTOP_PIDS+=($!)
  xterm -geometry 100x30+200+150 >/dev/null 2>&1 &
  DESKTOP_PIDS+=($!)
}

stop_desktop() {
  local p
  for p in "${DESKTOP_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${DESKTOP_PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  DESKTOP_PIDS=()
}
