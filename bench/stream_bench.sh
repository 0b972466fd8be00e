#!/usr/bin/env bash
# Whole-program benchmark: the release program on its own Xvfb desktop with
# real loopback viewers (bench/stream_viewer). Prints one JSON object per run
# and a summary line; it prints figures and never fails on them.
#
#   scroll   xterm scrolling steadily; one video and one JPEG viewer at once
#   still    xterm not changing; one video viewer
#   viewers  xterm scrolling; one video viewer, then two, to see what the
#            second one adds
#
# BENCH_TLS=1 runs the scroll case alone, twice: the viewers on the plain
# port 9248, then on the HTTPS port 9249, which the program serves with the
# home certificate (a test CA made with openssl, a leaf for desk.home.test);
# it prints the program's CPU and the packets/s of both and their ratio.
# That needs root: the program, the desktop and the viewers run in a network
# namespace of their own whose eth9 (one end of a veth pair) carries the
# home address 10.213.9.1, and no traffic leaves it.
#
# Usage: bash bench/stream_bench.sh [seconds per run, default 20]
# Env: BENCH_LINES_PER_S (scrolling speed, default 120); BENCH_LOGS=<folder>
# keeps the program's log (stderr, --verbose) of each run there, and each
# video viewer's packets (arrival s, time stamp s, bytes, key); BENCH_TLS=1
# as above.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_PER_RUN="${1:-20}"
LINES_PER_S="${BENCH_LINES_PER_S:-120}"
BIN="$ROOT/build/release/kestrova"
VIEWER="$ROOT/build/release/bench/stream_viewer"
TICK=$(getconf CLK_TCK)
TLS="${BENCH_TLS:-}"
HOME_ADDRESS=10.213.9.1
HOME_NAME=desk.home.test

log() { echo "stream_bench: $*" >&2; }

# ---- build ----
if [ ! -f "$ROOT/build/release/build.ninja" ]; then
  (cd "$ROOT" && cmake --preset release >&2)
fi
(cd "$ROOT" && cmake --build --preset release -j2 --target kestrova stream_viewer >&2)

if [ -n "$TLS" ] && [ -z "${STREAM_BENCH_INSIDE:-}" ]; then
  if [ "$(id -u)" != 0 ]; then
    log "BENCH_TLS needs root: it runs in a network namespace of its own"
    exit 1
  fi
  exec env STREAM_BENCH_INSIDE=1 unshare --net bash "$0" "$@"
fi
if [ -n "$TLS" ]; then
  # The home address on an interface the program takes for the home network;
  # the kernel here has no dummy interfaces, so it is one end of a veth pair.
  ip link set lo up
  ip link add eth9 type veth peer name eth9-peer
  ip addr add "$HOME_ADDRESS/24" dev eth9
  ip link set eth9 up
  ip link set eth9-peer up
fi

# The ports are fixed: another copy or a test using them would skew or break the run.
if ss -ltn | awk '{print $4}' | grep -Eq ':(9248|9249|9250)$'; then
  log "port 9248, 9249 or 9250 is in use; stop what listens there first"
  exit 1
fi

WORK="$(mktemp -d /tmp/stream-bench.XXXXXX)"
PIDS=()
PROGRAM_PID=""

cleanup() {
  local p
  if [ -n "$PROGRAM_PID" ]; then kill "$PROGRAM_PID" 2>/dev/null || true; fi
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}" $PROGRAM_PID; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A test CA and a leaf for the home name, which the program serves on
# <home address>:9249 once they are in <support folder>/tls.
if [ -n "$TLS" ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
    -subj "/CN=Stream bench CA" -keyout "$WORK/ca.key" -out "$WORK/ca.crt" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$HOME_NAME" \
    -keyout "$WORK/home.key" -out "$WORK/home.csr" 2>/dev/null
  openssl x509 -req -in "$WORK/home.csr" -CA "$WORK/ca.crt" -CAkey "$WORK/ca.key" -CAcreateserial \
    -days 30 -extfile <(printf 'subjectAltName=DNS:%s\n' "$HOME_NAME") -out "$WORK/home.crt" 2>/dev/null
fi

pick_display() {
  local n
  for n in $(seq 170 179); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      echo "$n"
      return
    fi
  done
  log "no free display among :170-:179"
  exit 1
}

# A writer that prints one long line every 1/LINES_PER_S s without forking,
# so the terminal changes at a steady pace and the writer itself costs little.
WRITER='exec {w}<> <(:); i=0; d=$(awk "BEGIN{printf \"%.4f\", 1/$L}");
while :; do i=$((i+1)); printf "%08d  the quick brown fox jumps over the lazy dog  %0120d\n" $i $i;
read -t "$d" -u $w || true; done'

start_desktop() {  # $1: scroll | still
  local n
  n=$(pick_display)
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  PIDS+=($!)
  export DISPLAY=":$n"
  local _
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    sleep 0.1
  done
  # BENCH_VIEW=display runs without a window manager: with no active window
  # the view is the whole display (1800x1012 pictures) instead of the front
  # window fitted to a phone's shape.
  if [ "${BENCH_VIEW:-window}" != display ]; then
    openbox >/dev/null 2>&1 &
    PIDS+=($!)
  fi
  sleep 0.5
  if [ "$1" = scroll ]; then
    L="$LINES_PER_S" xterm -geometry 160x50+0+0 -e bash -c "$WRITER" >/dev/null 2>&1 &
  else
    xterm -geometry 160x50+0+0 -e sleep 100000 >/dev/null 2>&1 &
  fi
  PIDS+=($!)
  sleep 1
}

stop_desktop() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  PIDS=()
}

URL_KEY=""
# How the viewers reach the program: empty for 127.0.0.1:9248, else
# plain | tls (the home address, port 9248 or 9249).
LINK=""
LINK_ARGS=()

start_program() {
  local home="$WORK/home-$1"
  mkdir -p "$home"
  if [ -n "$LINK" ]; then
    # Both links run with the home certificate in place, so the runs differ
    # only in the viewers' transport; redirect false keeps plain pages plain.
    mkdir -p "$home/Velmorin/tls"
    printf '{"host":"%s","redirect":false}\n' "$HOME_NAME" >"$home/Velmorin/tls/home.json"
    cp "$WORK/home.crt" "$home/Velmorin/tls/home-cert.pem"
    cp "$WORK/home.key" "$home/Velmorin/tls/home-key.pem"
  fi
  XDG_DATA_HOME="$home" HOME="$home" "$BIN" --verbose >"$WORK/$1.out" 2>"$WORK/$1.err" &
  PROGRAM_PID=$!
  # The owner link is printed only on a terminal: its key is the token of
  # the owner-link record in the registry, and 127.0.0.1 always answers.
  local _ key=""
  for _ in $(seq 150); do
    key=$(python3 -c 'import json,sys
for r in json.load(open(sys.argv[1])):
    if r.get("name") == "Link from the Mac window": print(r["token"])' \
      "$home/Velmorin/devices.json" 2>/dev/null || true)
    [ -n "$key" ] && break
    if ! kill -0 "$PROGRAM_PID" 2>/dev/null; then
      log "the program exited at start:"; cat "$WORK/$1.err" >&2; exit 1
    fi
    sleep 0.1
  done
  [ -n "$key" ] || { log "no owner link in the registry"; exit 1; }
  URL_KEY=$key
  LINK_ARGS=(--host 127.0.0.1)
  if [ -n "$LINK" ]; then
    for _ in $(seq 100); do
      ss -ltn | awk '{print $4}' | grep -qx "$HOME_ADDRESS:9249" && break
      sleep 0.1
    done
    ss -ltn | awk '{print $4}' | grep -qx "$HOME_ADDRESS:9249" || {
      log "no HTTPS listener on $HOME_ADDRESS:9249:"; tail -20 "$WORK/$1.err" >&2; exit 1
    }
    LINK_ARGS=(--host "$HOME_ADDRESS" --port 9248)
    if [ "$LINK" = tls ]; then
      LINK_ARGS=(--host "$HOME_ADDRESS" --port 9249 --tls "$HOME_NAME" --ca "$WORK/ca.crt")
    fi
  fi
  sleep 2  # let start-up work settle before measuring
}

stop_program() {
  kill "$PROGRAM_PID" 2>/dev/null || true
  local _
  for _ in $(seq 50); do
    kill -0 "$PROGRAM_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$PROGRAM_PID" 2>/dev/null || true
  wait "$PROGRAM_PID" 2>/dev/null || true
  PROGRAM_PID=""
}

minor_faults() { awk '{sub(/.*\) /, ""); print $8}' "/proc/$1/stat"; }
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

# Per-thread ticks of the program, "name/tid ticks" per line, to see where
# CPU goes (the encoder's slice threads carry the capture thread's name).
thread_ticks() {
  local t
  for t in /proc/"$1"/task/*; do
    awk -v tid="${t##*/}" '{c=$0; sub(/^[^(]*\(/, "", c); sub(/\).*/, "", c); gsub(/ /, "_", c);
          r=$0; sub(/.*\) /, "", r); split(r, f, " "); print c "/" tid, f[12] + f[13]}' "$t/stat" 2>/dev/null
  done | LC_ALL=C sort
}
thread_json() {  # $1 before file, $2 after file, $3 seconds
  LC_ALL=C join -a2 -e0 -o 0,1.2,2.2 "$1" "$2" |
    awk -v s="$3" -v hz="$TICK" '{d=$3-$2; if (d / hz / s * 100 >= 0.2) printf "%s\"%s\":%.2f", n++ ? "," : "", $1, d/hz/s*100}'
}

# Measures the program for SECONDS_PER_RUN while the given viewers run (none:
# it just watches); prints JSON fields. Args: label then viewer specs "name:mode".
measure() {
  local label="$1"; shift
  local rss0 rss2 t0 c0 c2 t2 c1 t1 rss1 hwm entry name mode vpids=() p
  thread_ticks "$PROGRAM_PID" >"$WORK/thr0"
  rss0=$(status_kb "$PROGRAM_PID" VmRSS)
  t0=$(now); c0=$(cpu_ticks "$PROGRAM_PID")
  local f0 f1; f0=$(minor_faults "$PROGRAM_PID")
  local xvfb_pid="${PIDS[0]}" x0 x1
  x0=$(cpu_ticks "$xvfb_pid")
  for entry in "$@"; do
    name="${entry%%:*}"; mode="${entry##*:}"
    local trace=()
    if [ -n "${BENCH_LOGS:-}" ] && [ "$mode" = video ]; then
      mkdir -p "$BENCH_LOGS" && trace=(--trace "$BENCH_LOGS/$label.$name.trace")
    fi
    "$VIEWER" "${LINK_ARGS[@]}" --key "$URL_KEY" --mode "$mode" --name "$name" "${trace[@]}" \
      --seconds "$SECONDS_PER_RUN" >"$WORK/$label.$name.json" 2>>"$WORK/viewer.err" &
    vpids+=($!)
  done
  # The first 2 s hold the viewers' start (first key frame, encoder set-up);
  # the steady figures leave them out.
  sleep 2
  c2=$(cpu_ticks "$PROGRAM_PID"); t2=$(now)
  rss2=$(status_kb "$PROGRAM_PID" VmRSS)
  local rss_samples="$rss2" end
  end=$(awk -v a="$t0" -v n="$SECONDS_PER_RUN" 'BEGIN{printf "%.3f", a + n}')
  while :; do
    local alive=0
    for p in "${vpids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    if [ "$alive" = 0 ] && awk -v e="$end" -v t="$(now)" 'BEGIN{exit !(t >= e)}'; then break; fi
    sleep 1
    rss_samples+=",$(status_kb "$PROGRAM_PID" VmRSS)"
  done
  for p in "${vpids[@]}"; do wait "$p" || true; done
  t1=$(now); c1=$(cpu_ticks "$PROGRAM_PID")
  x1=$(cpu_ticks "$xvfb_pid")
  f1=$(minor_faults "$PROGRAM_PID")
  thread_ticks "$PROGRAM_PID" >"$WORK/thr1"
  rss1=$(status_kb "$PROGRAM_PID" VmRSS)
  hwm=$(status_kb "$PROGRAM_PID" VmHWM)
  local all steady
  all=$(elapsed "$t0" "$t1"); steady=$(elapsed "$t2" "$t1")
  printf '"seconds":%s,"cpu_pct":%s,"cpu_pct_after_2s":%s,"xvfb_cpu_pct":%s,' \
    "$all" "$(pct $((c1 - c0)) "$all")" "$(pct $((c1 - c2)) "$steady")" "$(pct $((x1 - x0)) "$all")"
  printf '"threads_cpu_pct":{%s},' "$(thread_json "$WORK/thr0" "$WORK/thr1" "$all")"
  printf '"minor_faults_per_s":%s,' "$(awk -v n=$((f1 - f0)) -v s="$all" 'BEGIN{printf "%.0f", n / s}')"
  printf '"rss_kb_start":%s,"rss_kb_after_2s":%s,"rss_kb_end":%s,"rss_kb_samples":[%s],"vm_hwm_kb":%s,' \
    "$rss0" "$rss2" "$rss1" "$rss_samples" "$hwm"
  printf '"viewers":['
  local first=1
  for entry in "$@"; do
    name="${entry%%:*}"
    [ $first = 1 ] || printf ','
    first=0
    tr -d '\n' <"$WORK/$label.$name.json"
  done
  printf ']'
}

loadavg() { cut -d' ' -f1-3 /proc/loadavg | tr ' ' ','; }

# $1 run name, $2 screen, $3 a video viewer kept through every phase (yes/no),
# rest: phases as "phase=viewer:mode,viewer:mode" ("phase=" for none).
run() {
  local name="$1" screen="$2" keep="$3"; shift 3
  log "run $name ($screen screen)"
  start_desktop "$screen"
  start_program "$name"
  local out="{\"run\":\"$name\",\"screen\":\"$screen\",\"load_before\":[$(loadavg)]"
  local phase kept=""
  if [ "$keep" = yes ]; then
    "$VIEWER" "${LINK_ARGS[@]}" --key "$URL_KEY" --mode video --name kept \
      --seconds $(($# * (SECONDS_PER_RUN + 1) + 3)) >"$WORK/$name.kept.json" 2>>"$WORK/viewer.err" &
    kept=$!
    sleep 3  # its first key frame and the encoder's set-up stay out of the phases
  fi
  for phase in "$@"; do
    local pname="${phase%%=*}" specs=()
    [ -n "${phase#*=}" ] && IFS=',' read -r -a specs <<<"${phase#*=}"
    out+=",\"$pname\":{$(measure "$name.$pname" "${specs[@]}")}"
  done
  if [ -n "$kept" ]; then
    wait "$kept" || true
    out+=",\"kept_viewer\":$(tr -d '\n' <"$WORK/$name.kept.json")"
  fi
  local stats
  stats=$(grep -c '\[capture\]' "$WORK/$name.err" || true)
  out+=",\"capture_log_lines\":$stats,\"load_after\":[$(loadavg)]}"
  stop_program
  stop_desktop
  if [ -n "${BENCH_LOGS:-}" ]; then mkdir -p "$BENCH_LOGS" && cp "$WORK/$name.err" "$BENCH_LOGS/$name.log"; fi
  echo "$out" | tee "$WORK/$name.result"
}

# Pulls a number out of a result: the first "key":value after the given prefix.
num() { grep -Eo "$2\":-?[0-9.]+" <<<"$1" | head -1 | sed 's/.*://'; }
# The network side alone: every thread but capture and encoding. A phase
# where none of them reached 0.2 % lists none: that is 0, not a failure.
net() { { grep -Eo '"kestrova/[0-9]+":[0-9.]+' <<<"$1" || true; } | awk -F: '{s += $2} END {printf "%.2f", s}'; }

log "load before: $(cat /proc/loadavg)"
if [ -n "$TLS" ]; then
  LINK=plain run scroll scroll no "both=video:video,jpeg:jpeg" >/dev/null
  LINK=tls run scroll_tls scroll no "both=video:video,jpeg:jpeg" >/dev/null
  cat "$WORK/scroll.result" "$WORK/scroll_tls.result"
  # TLS costs at most 10 % more of the program's CPU than plain, at the same
  # packets/s (taken as within 5 %).
  P=$(cat "$WORK/scroll.result"); T=$(cat "$WORK/scroll_tls.result")
  video() { sed -E 's/.*"viewers":\[(\{"viewer":"video"[^}]*\}).*/\1/' <<<"$1"; }
  awk -v pc="$(num "$P" cpu_pct)" -v tc="$(num "$T" cpu_pct)" \
      -v ps="$(num "$P" cpu_pct_after_2s)" -v ts="$(num "$T" cpu_pct_after_2s)" \
      -v pn="$(net "$P")" -v tn="$(net "$T")" \
      -v pp="$(num "$(video "$P")" packets_per_s)" -v tp="$(num "$(video "$T")" packets_per_s)" \
      -v pb="$(num "$(video "$P")" bytes_per_s)" -v tb="$(num "$(video "$T")" bytes_per_s)" \
      -v pl="$(num "$(video "$P")" latency_ms_p50)" -v tl="$(num "$(video "$T")" latency_ms_p50)" \
      -v load="$(loadavg)" 'function ratio(a, b) { return b > 0 ? sprintf("%.3f", a / b) : "null" }
  BEGIN {
    printf "{\"summary\":true,\"tls\":true,\"load_end\":[%s]", load;
    printf ",\"cpu_pct\":{\"plain\":%s,\"tls\":%s,\"ratio\":%s}", pc, tc, ratio(tc, pc);
    printf ",\"cpu_pct_after_2s\":{\"plain\":%s,\"tls\":%s,\"ratio\":%s}", ps, ts, ratio(ts, ps);
    printf ",\"network_threads_cpu_pct\":{\"plain\":%s,\"tls\":%s,\"ratio\":%s}", pn, tn, ratio(tn, pn);
    printf ",\"video_packets_per_s\":{\"plain\":%s,\"tls\":%s,\"ratio\":%s}", pp, tp, ratio(tp, pp);
    printf ",\"video_bytes_per_s\":{\"plain\":%s,\"tls\":%s,\"ratio\":%s}", pb, tb, ratio(tb, pb);
    printf ",\"latency_ms_p50\":{\"plain\":%s,\"tls\":%s}", pl, tl;
    printf ",\"goal_tls_cpu\":%s}\n", (pc > 0 && tc / pc <= 1.10 && tp >= 0.95 * pp) ? "true" : "false";
  }'
  exit 0
fi
run scroll scroll no "both=video:video,jpeg:jpeg" >/dev/null
run still still no "one=video:video" >/dev/null
# One viewer stays throughout; a second joins for the middle phase only, so
# the phases either side show the drift of the machine and the bitrate.
run viewers scroll yes "one=" "two=second:video" "one_again=" >/dev/null
cat "$WORK/scroll.result" "$WORK/still.result" "$WORK/viewers.result"

# ---- summary against the goals ----
# Memory counts as flat within 8 MiB: one 1800 x 1012 picture buffer (7.3 MB)
# is mapped and unmapped as frames come and go.
S=$(cat "$WORK/scroll.result")
V=$(sed -E 's/.*"viewers":\[(\{"viewer":"video"[^}]*\}).*/\1/' <<<"$S")
J=$(sed -E 's/.*(\{"viewer":"jpeg"[^}]*\}).*/\1/' <<<"$S")
ST=$(cat "$WORK/still.result")
VW=$(cat "$WORK/viewers.result")
ONE=$(sed -E 's/.*"one":\{([^}]*).*/\1/' <<<"$VW")
TWO=$(sed -E 's/.*"two":\{([^}]*).*/\1/' <<<"$VW")
AGAIN=$(sed -E 's/.*"one_again":\{([^}]*).*/\1/' <<<"$VW")
pps=$(num "$V" packets_per_s); p50=$(num "$V" latency_ms_p50); p95=$(num "$V" latency_ms_p95)
jps=$(num "$J" packets_per_s)
still_cpu=$(num "$ST" cpu_pct_after_2s)
one_cpu=$(num "$ONE" cpu_pct); two_cpu=$(num "$TWO" cpu_pct); again_cpu=$(num "$AGAIN" cpu_pct)
one_net=$(net "$ONE"); two_net=$(net "$TWO"); again_net=$(net "$AGAIN")
rss0=$(num "$S" rss_kb_after_2s); rss1=$(num "$S" rss_kb_end); hwm=$(num "$S" vm_hwm_kb)
awk -v pps="$pps" -v p50="$p50" -v p95="$p95" -v jps="$jps" -v still="$still_cpu" \
    -v one="$one_cpu" -v two="$two_cpu" -v again="$again_cpu" \
    -v onen="$one_net" -v twon="$two_net" -v againn="$again_net" -v r0="$rss0" -v r1="$rss1" -v hwm="$hwm" \
    -v load="$(loadavg)" 'BEGIN {
  add = two - (one + again) / 2; addn = twon - (onen + againn) / 2; grow = r1 - r0;
  printf "{\"summary\":true,\"load_end\":[%s]", load;
  printf ",\"video_packets_per_s\":%s,\"goal_packets\":%s", pps, (pps >= 55) ? "true" : "false";
  printf ",\"latency_ms_p50\":%s,\"latency_ms_p95\":%s,\"goal_latency\":%s", p50, p95,
    (p50 <= 8 && p95 <= 15) ? "true" : "false";
  printf ",\"jpeg_pictures_per_s\":%s", jps;
  printf ",\"still_cpu_pct\":%s,\"goal_still\":%s", still, (still <= 1) ? "true" : "false";
  printf ",\"one_viewer_cpu_pct\":[%s,%s],\"two_viewers_cpu_pct\":%s,\"second_viewer_adds_pct\":%.2f",
    one, again, two, add;
  printf ",\"network_threads_cpu_pct\":[%s,%s,%s],\"second_viewer_adds_network_pct\":%.2f,\"goal_second\":%s",
    onen, twon, againn, addn, (add <= 3) ? "true" : "false";
  printf ",\"goal_second_network\":%s", (addn <= 3) ? "true" : "false";
  printf ",\"rss_kb_after_2s\":%s,\"rss_kb_end\":%s,\"rss_growth_kb\":%d,\"vm_hwm_kb\":%s,\"goal_memory_flat\":%s}\n",
    r0, r1, grow, hwm, (grow <= 8192) ? "true" : "false";
}'
