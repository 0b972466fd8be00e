#!/usr/bin/env bash
# Relay benchmark: the release program on its own Xvfb desktop (a scrolling
# xterm), the release kestrova-relay on loopback, and bench/stream_viewer
# connected once directly (127.0.0.1:9248) and once through the relay link
# (/m/<id>/ws), first with a plain relay, then with TLS. For each: video
# packets/s, bytes/s and capture-to-receipt latency, the round trip of
# {"t":"ping"} → {"t":"pong"}, the program's CPU, the relay's CPU and RSS.
# Then the relay's RSS with 200 idle phone streams open to a scripted
# computer (bench/relay_idle_streams; the program is not needed for that).
# Prints one JSON object per run, then a summary (medians over the runs)
# against the goals; it prints figures and never fails on them.
#
# Usage: bash bench/relay_bench.sh [seconds per phase, default 20]
# Env: BENCH_RUNS (default 1) repeats everything; BENCH_LINES_PER_S (scrolling
# speed, default 120); BENCH_PINGS (round trips per ping phase, default 1000)
# and BENCH_PING_EVERY_MS (at most one ping per that many ms, default 10, so
# they sample the video stream as taps would; 0 sends the next at the pong);
# BENCH_LOGS=<folder> keeps the program's and the relay's logs.
#
# As root it runs in network and mount namespaces of its own: the fixed ports
# 9248/9250 cannot clash with anything else on the machine, and the program
# trusts the test CA and finds relay.test only there. Otherwise the ports must
# be free and the TLS runs are left out.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_PER_RUN="${1:-20}"
RUNS="${BENCH_RUNS:-1}"
LINES_PER_S="${BENCH_LINES_PER_S:-120}"
PINGS="${BENCH_PINGS:-1000}"
PING_EVERY_MS="${BENCH_PING_EVERY_MS:-10}"
BIN="$ROOT/build/release/kestrova"
RELAY="$ROOT/build/release/kestrova-relay"
VIEWER="$ROOT/build/release/bench/stream_viewer"
IDLE="$ROOT/build/release/bench/relay_idle_streams"
TICK=$(getconf CLK_TCK)
RELAY_ID=relaybench
RELAY_KEY=relay-bench-key-0123456789abcdef
PLAIN_PORT=9480
TLS_PORT=9443
TLS_NAME=relay.test

log() { echo "relay_bench: $*" >&2; }

# ---- build (before the namespaces, once) ----
if [ -z "${RELAY_BENCH_INSIDE:-}" ]; then
  if [ ! -f "$ROOT/build/release/build.ninja" ]; then
    (cd "$ROOT" && cmake --preset release >&2)
  fi
  (cd "$ROOT" && cmake --build --preset release -j2 \
    --target kestrova kestrova-relay stream_viewer relay_idle_streams >&2)
  if [ "$(id -u)" = 0 ]; then
    exec env RELAY_BENCH_INSIDE=1 unshare --net --mount --propagation private bash "$0" "$@"
  fi
fi

TLS=no
if [ -n "${RELAY_BENCH_INSIDE:-}" ]; then
  ip link set lo up
  TLS=yes
else
  log "not root: no private namespaces, so the TLS runs are left out"
fi

# The ports are fixed: another copy or a test using them would skew or break the run.
if ss -ltn | awk '{print $4}' | grep -Eq ":(9248|9250|$PLAIN_PORT|$TLS_PORT)\$"; then
  log "port 9248, 9250, $PLAIN_PORT or $TLS_PORT is in use; stop what listens there first"
  exit 1
fi

WORK="$(mktemp -d /tmp/relay-bench.XXXXXX)"
PIDS=()
PROGRAM_PID=""
RELAY_PID=""

cleanup() {
  local p
  for p in $PROGRAM_PID $RELAY_PID "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in $PROGRAM_PID $RELAY_PID "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- a test CA, and relay.test resolved to 127.0.0.1 (this namespace only) ----
if [ "$TLS" = yes ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
    -subj "/CN=Relay bench CA" -keyout "$WORK/ca.key" -out "$WORK/ca.crt" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$TLS_NAME" \
    -keyout "$WORK/relay.key" -out "$WORK/relay.csr" 2>/dev/null
  openssl x509 -req -in "$WORK/relay.csr" -CA "$WORK/ca.crt" -CAkey "$WORK/ca.key" -CAcreateserial \
    -days 1 -extfile <(printf 'subjectAltName=DNS:%s\n' "$TLS_NAME") -out "$WORK/relay.crt" 2>/dev/null
  cat /etc/ssl/certs/ca-certificates.crt "$WORK/ca.crt" >"$WORK/trust.crt"
  mount --bind "$WORK/trust.crt" /etc/ssl/certs/ca-certificates.crt
  { cat /etc/hosts; echo "127.0.0.1 $TLS_NAME"; } >"$WORK/hosts"
  mount --bind "$WORK/hosts" /etc/hosts
fi

pick_display() {
  local n
  for n in $(seq 190 199); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      echo "$n"
      return
    fi
  done
  log "no free display among :190-:199"
  exit 1
}

# A writer that prints one long line every 1/LINES_PER_S s without forking,
# so the terminal changes at a steady pace and the writer itself costs little.
WRITER='exec {w}<> <(:); i=0; d=$(awk "BEGIN{printf \"%.4f\", 1/$L}");
while :; do i=$((i+1)); printf "%08d  the quick brown fox jumps over the lazy dog  %0120d\n" $i $i;
read -t "$d" -u $w || true; done'

start_desktop() {
  local n _
  n=$(pick_display)
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  PIDS+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    sleep 0.1
  done
  openbox >/dev/null 2>&1 &
  PIDS+=($!)
  sleep 0.5
  L="$LINES_PER_S" xterm -geometry 160x50+0+0 -e bash -c "$WRITER" >/dev/null 2>&1 &
  PIDS+=($!)
  sleep 1
}

stop_desktop() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  PIDS=()
}

# $1 plain | tls: the relay on loopback, the bench's computer allowed.
start_relay() {
  local state="$WORK/relay-$1" port tls=(--plain) _
  mkdir -p "$state"
  echo "$RELAY_ID" >"$state/allow"
  port=$PLAIN_PORT
  if [ "$1" = tls ]; then
    port=$TLS_PORT
    tls=(--cert "$WORK/relay.crt" --key "$WORK/relay.key")
  fi
  "$RELAY" --listen "127.0.0.1:$port" --state "$state" --allow "$state/allow" "${tls[@]}" \
    >/dev/null 2>"$WORK/relay-$1.err" &
  RELAY_PID=$!
  for _ in $(seq 100); do
    grep -qs "listening on" "$WORK/relay-$1.err" && return
    kill -0 "$RELAY_PID" 2>/dev/null || break
    sleep 0.1
  done
  log "the relay did not start:"; cat "$WORK/relay-$1.err" >&2; exit 1
}

stop_process() {  # $1 pid: SIGTERM, then SIGKILL after 5 s
  local _
  kill "$1" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

OWNER_KEY=""

# $1 plain | tls: the program with relay.json naming that relay; returns once
# the relay link is up and the owner link is known.
start_program() {
  local home="$WORK/home-$1" host="127.0.0.1:$PLAIN_PORT" _ key=""
  [ "$1" = tls ] && host="$TLS_NAME:$TLS_PORT"
  mkdir -p "$home/Velmorin"
  printf '{"id":"%s","key":"%s","host":"%s"}\n' "$RELAY_ID" "$RELAY_KEY" "$host" >"$home/Velmorin/relay.json"
  XDG_DATA_HOME="$home" HOME="$home" "$BIN" --verbose >"$WORK/$1.out" 2>"$WORK/$1.err" &
  PROGRAM_PID=$!
  # The owner link is printed only on a terminal: its key is the token of
  # the owner-link record in the registry, and 127.0.0.1 always answers.
  for _ in $(seq 150); do
    key=$(python3 -c 'import json,sys
for r in json.load(open(sys.argv[1])):
    if r.get("name") == "Link from the Mac window": print(r["token"])' \
      "$home/Velmorin/devices.json" 2>/dev/null || true)
    [ -n "$key" ] && grep -qs "Kestrova relay connected" "$WORK/$1.err" && break
    if ! kill -0 "$PROGRAM_PID" 2>/dev/null; then
      log "the program exited at start:"; cat "$WORK/$1.err" >&2; exit 1
    fi
    sleep 0.1
  done
  [ -n "$key" ] || { log "no owner link in the registry"; exit 1; }
  grep -q "Kestrova relay connected" "$WORK/$1.err" || {
    log "the relay link did not come up:"; tail -20 "$WORK/$1.err" >&2; cat "$WORK/relay-$1.err" >&2; exit 1
  }
  OWNER_KEY=$key
  sleep 2  # let start-up work settle before measuring
}

cpu_ticks() {  # utime+stime of a process; fields after the ")" of comm
  awk '{sub(/.*\) /, ""); print $12 + $13}' "/proc/$1/stat"
}
status_kb() {  # $1 pid, $2 field (VmRSS, VmHWM)
  awk -v f="$2:" '$1 == f {print $2}' "/proc/$1/status"
}
pct() {  # ticks over seconds as % of one core
  awk -v t="$1" -v s="$2" -v hz="$TICK" 'BEGIN{printf "%.2f", t / hz / s * 100}'
}
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.3f", b - a}'; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg | tr ' ' ','; }

# $1 relay kind (plain | tls), $2 direct | relayed: the viewer's arguments.
viewer_link() {
  if [ "$2" = direct ]; then
    echo --host 127.0.0.1 --port 9248
  elif [ "$1" = plain ]; then
    echo --host 127.0.0.1 --port $PLAIN_PORT --prefix /m/$RELAY_ID
  else
    echo --host 127.0.0.1 --port $TLS_PORT --prefix /m/$RELAY_ID --tls $TLS_NAME --ca "$WORK/ca.crt"
  fi
}

# One viewer for SECONDS_PER_RUN (ping: until its round trips are done), with
# the program's and the relay's CPU around it; prints a JSON object.
# Args: relay kind, link, mode (video | ping).
measure() {
  local kind="$1" link="$2" mode="$3" t0 t1 t2 c0 c1 c2 r0 r1 r2 vpid rss_max rss
  # The capture stops a few seconds after the last viewer leaves; each phase
  # starts from a quiet program, as a phone's first visit does.
  sleep 5
  t0=$(now); c0=$(cpu_ticks "$PROGRAM_PID"); r0=$(cpu_ticks "$RELAY_PID")
  # shellcheck disable=SC2046
  "$VIEWER" $(viewer_link "$kind" "$link") --key "$OWNER_KEY" --mode "$mode" --name "$link" \
    --count "$PINGS" --every-ms "$PING_EVERY_MS" --seconds "$SECONDS_PER_RUN" >"$WORK/viewer.json" 2>>"$WORK/viewer.err" &
  vpid=$!
  # The first 2 s hold the viewer's start (first key frame, encoder set-up);
  # the steady figures leave them out.
  sleep 2
  t2=$(now); c2=$(cpu_ticks "$PROGRAM_PID"); r2=$(cpu_ticks "$RELAY_PID")
  rss_max=$(status_kb "$RELAY_PID" VmRSS)
  while kill -0 "$vpid" 2>/dev/null; do
    sleep 0.5
    rss=$(status_kb "$RELAY_PID" VmRSS)
    [ "$rss" -gt "$rss_max" ] && rss_max=$rss
  done
  wait "$vpid" || true
  t1=$(now); c1=$(cpu_ticks "$PROGRAM_PID"); r1=$(cpu_ticks "$RELAY_PID")
  local all steady
  all=$(elapsed "$t0" "$t1"); steady=$(elapsed "$t2" "$t1")
  printf '{"seconds":%s,"program_cpu_pct":%s,"program_cpu_pct_after_2s":%s,' \
    "$all" "$(pct $((c1 - c0)) "$all")" "$(pct $((c1 - c2)) "$steady")"
  printf '"relay_cpu_pct":%s,"relay_cpu_pct_after_2s":%s,"relay_rss_kb_max":%s,"relay_rss_kb_end":%s,' \
    "$(pct $((r1 - r0)) "$all")" "$(pct $((r1 - r2)) "$steady")" "$rss_max" "$(status_kb "$RELAY_PID" VmRSS)"
  printf '"viewer":%s}' "$(tr -d '\n' <"$WORK/viewer.json")"
}

# $1 plain | tls, $2 run number: direct and relayed, video then ping.
# Runs in the main shell (not in a pipeline), so the clean-up knows its processes.
run_link() {
  local kind="$1" n="$2" out
  log "run $n: $kind relay"
  start_desktop
  start_relay "$kind"
  start_program "$kind"
  # The encoder's rate climbs over a viewer's first seconds and is kept for
  # the next: a first viewer unmeasured, so direct and relayed start alike.
  "$VIEWER" --host 127.0.0.1 --port 9248 --key "$OWNER_KEY" --mode video --name warm-up \
    --seconds "$((SECONDS_PER_RUN < 10 ? SECONDS_PER_RUN : 10))" >/dev/null 2>>"$WORK/viewer.err" || true
  out="{\"run\":\"$kind\",\"n\":$n,\"load_before\":[$(loadavg)]"
  out+=",\"video\":{\"direct\":$(measure "$kind" direct video),\"relayed\":$(measure "$kind" relayed video)}"
  out+=",\"ping\":{\"direct\":$(measure "$kind" direct ping),\"relayed\":$(measure "$kind" relayed ping)}"
  out+=",\"load_after\":[$(loadavg)]}"
  stop_process "$PROGRAM_PID"; PROGRAM_PID=""
  stop_process "$RELAY_PID"; RELAY_PID=""
  stop_desktop
  if [ -n "${BENCH_LOGS:-}" ]; then
    mkdir -p "$BENCH_LOGS"
    cp "$WORK/$kind.err" "$BENCH_LOGS/program-$kind-$n.log"
    cp "$WORK/relay-$kind.err" "$BENCH_LOGS/relay-$kind-$n.log"
  fi
  echo "$out" | python3 "$ROOT/bench/relay_bench_figures.py" run >"$WORK/run.json"
}

# $1 plain | tls, $2 run number: 200 idle streams to a scripted computer.
run_idle() {
  local kind="$1" n="$2" tls=() port=$PLAIN_PORT result
  log "run $n: 200 idle streams, $kind relay"
  start_relay "$kind"
  if [ "$kind" = tls ]; then
    port=$TLS_PORT
    tls=(--tls "$TLS_NAME" --ca "$WORK/ca.crt")
  fi
  result=$("$IDLE" --port "$port" --id "$RELAY_ID" --key "$RELAY_KEY" --relay-pid "$RELAY_PID" \
    --streams 200 "${tls[@]}" 2>>"$WORK/idle.err" || true)
  [ -n "$result" ] || result='{"error":"relay_idle_streams printed nothing"}'
  stop_process "$RELAY_PID"; RELAY_PID=""
  echo "{\"run\":\"idle_$kind\",\"n\":$n,${result#\{}" >"$WORK/run.json"
}

log "load before: $(cat /proc/loadavg)"
KINDS=(plain)
[ "$TLS" = yes ] && KINDS+=(tls)
for n in $(seq "$RUNS"); do
  for kind in "${KINDS[@]}"; do
    run_link "$kind" "$n"
    tee -a "$WORK/results" <"$WORK/run.json"
  done
  for kind in "${KINDS[@]}"; do
    run_idle "$kind" "$n"
    tee -a "$WORK/results" <"$WORK/run.json"
  done
done
python3 "$ROOT/bench/relay_bench_figures.py" summary "$(loadavg)" <"$WORK/results"
