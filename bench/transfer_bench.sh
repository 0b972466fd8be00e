#!/usr/bin/env bash
# Files through the release program on its own Xvfb desktop, with real
# loopback viewers (bench/transfer_client, bench/stream_viewer):
#
#   copy      cp of a 1 GiB file of random bytes on the same file system: the
#             reference rate; also with a sync, and dd through a user buffer
#   upload    that file into the program's Downloads with its SHA-256; the
#             program's CPU and memory (VmRSS before, peak, after) around it
#   download  a 512 MiB file copied on the X clipboard, fetched and checked
#   video     one video viewer with an xterm scrolling, for a fixed time
#             alone and again while uploads run back to back
#
# Every file (the program's HOME, its Downloads, the test files) sits in one
# temporary folder, under /var/tmp when /tmp is in memory, removed at exit.
# Rates are MB/s (10^6 bytes); the files are in the page cache for all three.
# Prints one JSON line; it prints figures and never fails on them.
#
# Usage: bash bench/transfer_bench.sh [seconds per video run, default 15]
# Run it in a network namespace of its own so the fixed ports meet no other
# run:  unshare -n bash -c 'ip link set lo up; bash bench/transfer_bench.sh'
# Env: BENCH_LINES_PER_S (scrolling speed, default 120); BENCH_LOGS=<folder>
# keeps the program's log and every client's output there.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VIDEO_SECONDS="${1:-15}"
LINES_PER_S="${BENCH_LINES_PER_S:-120}"
BIN="$ROOT/build/release/kestrova"
VIEWER="$ROOT/build/release/bench/stream_viewer"
CLIENT="$ROOT/build/release/bench/transfer_client"
UPLOAD_BYTES=1073741824
DOWNLOAD_BYTES=536870912  # the program's limit for files it sends
TICK=$(getconf CLK_TCK)

log() { echo "transfer_bench: $*" >&2; }

# ---- build ----
if [ ! -f "$ROOT/build/release/build.ninja" ]; then
  (cd "$ROOT" && cmake --preset release >&2)
fi
(cd "$ROOT" && cmake --build --preset release -j1 --target kestrova transfer_client stream_viewer >&2)

# The ports are fixed: another copy or a test using them would skew or break the run.
if ss -ltn | awk '{print $4}' | grep -Eq ':(9248|9250)$'; then
  log "port 9248 or 9250 is in use; stop what listens there first"
  exit 1
fi

# A folder in memory would make the copy and the transfers RAM speed, and
# 1.5 GiB of test files would count against the memory.
TMP_BASE=/tmp
[ "$(stat -f -c %T /tmp)" = tmpfs ] && TMP_BASE=/var/tmp
WORK="$(mktemp -d "$TMP_BASE/transfer-bench.XXXXXX")"
PIDS=()          # the desktop, stopped last
PROGRAM_PID=""
EXTRA_PIDS=()    # clients, xclip, the scrolling xterm, the upload loop

cleanup() {
  local p
  for p in "${EXTRA_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ -n "$PROGRAM_PID" ]; then kill "$PROGRAM_PID" 2>/dev/null || true; fi
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${EXTRA_PIDS[@]}" $PROGRAM_PID "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ -n "${BENCH_LOGS:-}" ]; then
    mkdir -p "$BENCH_LOGS" && cp "$WORK"/*.json "$WORK"/*.err "$WORK"/*.trace "$BENCH_LOGS"/ 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

pick_display() {
  local n
  for n in $(seq 180 189); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      echo "$n"
      return
    fi
  done
  log "no free display among :180-:189"
  exit 1
}

# A writer that prints one long line every 1/LINES_PER_S s without forking,
# so the terminal changes at a steady pace and the writer itself costs little.
WRITER='exec {w}<> <(:); i=0; d=$(awk "BEGIN{printf \"%.4f\", 1/$L}");
while :; do i=$((i+1)); printf "%08d  the quick brown fox jumps over the lazy dog  %0120d\n" $i $i;
read -t "$d" -u $w || true; done'

# A still xterm: the transfers run with a screen that does not change, so
# the program's CPU is theirs and not the pictures'.
start_desktop() {
  # A session bus of our own: without one, D-Bus clients start one through
  # dbus-launch on the display, and the program must not reach another session.
  dbus-daemon --session --nofork --print-address=1 >"$WORK/bus" 2>/dev/null &
  PIDS+=($!)
  local _
  for _ in $(seq 100); do
    [ -s "$WORK/bus" ] && break
    sleep 0.05
  done
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$WORK/bus")
  export DBUS_SESSION_BUS_ADDRESS
  local n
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
  xterm -geometry 160x50+0+0 -e sleep 100000 >/dev/null 2>&1 &
  PIDS+=($!)
  sleep 1
}

HOME_DIR="$WORK/home"
URL_KEY=""

start_program() {
  mkdir -p "$HOME_DIR" "$WORK/runtime"
  chmod 700 "$WORK/runtime"
  HOME="$HOME_DIR" XDG_DATA_HOME="$HOME_DIR/.local/share" XDG_CONFIG_HOME="$HOME_DIR/.config" \
    XDG_CACHE_HOME="$HOME_DIR/.cache" XDG_RUNTIME_DIR="$WORK/runtime" \
    "$BIN" --verbose >"$WORK/program.out" 2>"$WORK/program.err" &
  PROGRAM_PID=$!
  # The owner link is printed only on a terminal: its key is the token of
  # the owner-link record in the registry, and 127.0.0.1 always answers.
  local _ key=""
  for _ in $(seq 150); do
    key=$(python3 -c 'import json,sys
for r in json.load(open(sys.argv[1])):
    if r.get("name") == "Link from the Mac window": print(r["token"])' \
      "$HOME_DIR/.local/share/Velmorin/devices.json" 2>/dev/null || true)
    [ -n "$key" ] && break
    if ! kill -0 "$PROGRAM_PID" 2>/dev/null; then
      log "the program exited at start:"; cat "$WORK/program.err" >&2; exit 1
    fi
    sleep 0.1
  done
  [ -n "$key" ] || { log "no owner link in the registry"; exit 1; }
  URL_KEY=$key
  sleep 2  # let start-up work settle before measuring
}

cpu_ticks() {  # utime+stime of a process; fields after the ")" of comm
  awk '{sub(/.*\) /, ""); print $12 + $13}' "/proc/$1/stat"
}
status_kb() {  # $1 pid, $2 field (VmRSS, VmHWM)
  awk -v f="$2:" '$1 == f {print $2}' "/proc/$1/status"
}
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.3f", b - a}'; }
# A value of a client's JSON line, as JSON; null when the client failed.
field() { python3 -c 'import json,sys
try: v = json.load(open(sys.argv[1])).get(sys.argv[2])
except Exception: v = None
print("null" if v is None else json.dumps(v))' "$1" "$2"; }

# Around one transfer: the program's CPU, its resident memory before and
# after, and the peak between them (the kernel's high-water mark, reset
# first, and samples every 0.2 s).
begin_measure() {  # sets M_RSS0, M_C0 and resets the high-water mark
  sync
  echo 5 >"/proc/$PROGRAM_PID/clear_refs" 2>/dev/null || true
  M_RSS0=$(status_kb "$PROGRAM_PID" VmRSS)
  M_C0=$(cpu_ticks "$PROGRAM_PID")
  M_PEAK=$M_RSS0
}
# Samples VmRSS until the client `$1` exits.
follow() {
  local r
  while kill -0 "$1" 2>/dev/null; do
    r=$(status_kb "$PROGRAM_PID" VmRSS)
    [ "$r" -gt "$M_PEAK" ] && M_PEAK=$r
    sleep 0.2
  done
}
end_measure() {  # $1 label; writes label.measure as JSON fields
  local c1 hwm rss1
  c1=$(cpu_ticks "$PROGRAM_PID")
  hwm=$(status_kb "$PROGRAM_PID" VmHWM)
  rss1=$(status_kb "$PROGRAM_PID" VmRSS)
  [ "$hwm" -gt "$M_PEAK" ] && M_PEAK=$hwm
  printf '{"cpu_s":%s,"rss_start_kib":%s,"rss_peak_kib":%s,"rss_end_kib":%s}\n' \
    "$(awk -v t=$((c1 - M_C0)) -v hz="$TICK" 'BEGIN{printf "%.2f", t / hz}')" \
    "$M_RSS0" "$M_PEAK" "$rss1" >"$WORK/$1.measure"
}

# Waits until client $2 says it is connected (its stderr is $1), at most 10 s.
wait_connected() {
  local _
  for _ in $(seq 100); do
    grep -q connected "$1" 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || return 0
    sleep 0.1
  done
}

# Connects an uploading client that starts on `go`; sets CLIENT_PID. Args:
# label, then client flags.
start_uploader() {
  local label="$1"; shift
  mkfifo "$WORK/$label.go"
  "$CLIENT" --key "$URL_KEY" --wait-go "$@" upload "$WORK/big.bin" <"$WORK/$label.go" \
    >"$WORK/$label.json" 2>"$WORK/$label.err" &
  CLIENT_PID=$!
  EXTRA_PIDS+=($CLIENT_PID)
  exec {GO}>"$WORK/$label.go"
  wait_connected "$WORK/$label.err" "$CLIENT_PID"
}
go() {
  echo go >&"$GO"
  exec {GO}>&-
}

# ---- desktop, program, files ----
log "load before: $(cat /proc/loadavg)"
start_desktop
start_program
log "writing 1 GiB of random bytes on $(stat -f -c %T "$WORK")"
head -c "$UPLOAD_BYTES" /dev/urandom >"$WORK/big.bin"

# ---- copy: the reference ----
# cp copies inside the kernel (copy_file_range); dd goes through a user
# buffer as the program does. Three rounds each, the median taken; the
# transfers are not synced either, so cp without the sync is the reference,
# and cp with it shows the disk.
COPY_S=() COPY_SYNC_S=() DD_S=()
for _ in 1 2 3; do
  rm -f "$WORK/copy.bin"
  sync
  t0=$(now)
  cp "$WORK/big.bin" "$WORK/copy.bin"
  t1=$(now)
  sync
  t2=$(now)
  COPY_S+=("$(elapsed "$t0" "$t1")")
  COPY_SYNC_S+=("$(elapsed "$t0" "$t2")")
  rm -f "$WORK/dd.bin"
  sync
  t0=$(now)
  dd if="$WORK/big.bin" of="$WORK/dd.bin" bs=1M status=none
  t1=$(now)
  DD_S+=("$(elapsed "$t0" "$t1")")
done
rm -f "$WORK/dd.bin"
# The download's file: the first 512 MiB of the copy.
mv "$WORK/copy.bin" "$WORK/down.bin"
truncate -s "$DOWNLOAD_BYTES" "$WORK/down.bin"
log "copy: cp ${COPY_S[*]} s, cp and sync ${COPY_SYNC_S[*]} s, dd ${DD_S[*]} s"

# ---- upload ----
start_uploader upload
sleep 2  # the connection's set-up (its first pictures) stays out
begin_measure
go
follow "$CLIENT_PID"
wait "$CLIENT_PID" || log "upload failed: $(cat "$WORK/upload.json")"
end_measure upload
SAVED=$(field "$WORK/upload.json" saved)
SAVED_BYTES=null
if [ "$SAVED" != null ]; then
  SAVED_PATH="$HOME_DIR/Downloads/$(python3 -c 'import json,sys; print(json.loads(sys.argv[1]))' "$SAVED")"
  SAVED_BYTES=$(stat -c %s "$SAVED_PATH" 2>/dev/null || echo null)
  rm -f "$SAVED_PATH"
fi
log "upload: $(cat "$WORK/upload.json")"

# ---- download ----
# The offer goes to the viewers connected when the file is copied.
"$CLIENT" --key "$URL_KEY" download >"$WORK/download.json" 2>"$WORK/download.err" &
DOWN_PID=$!
EXTRA_PIDS+=($DOWN_PID)
wait_connected "$WORK/download.err" "$DOWN_PID"
sleep 2
begin_measure
printf 'file://%s\n' "$WORK/down.bin" | xclip -quiet -selection clipboard -t text/uri-list -i \
  >/dev/null 2>&1 &
EXTRA_PIDS+=($!)
follow "$DOWN_PID"
wait "$DOWN_PID" || log "download failed: $(cat "$WORK/download.json")"
end_measure download
log "download: $(cat "$WORK/download.json")"

# ---- video alone, then during uploads ----
# The uploader is connected in both runs (a viewer of pictures too), so the
# runs differ only by the transfer. Its uploads follow each other on one
# connection from the go until 2 s past the video run's end.
L="$LINES_PER_S" xterm -geometry 160x50+0+0 -e bash -c "$WRITER" >/dev/null 2>&1 &
EXTRA_PIDS+=($!)
sleep 2
start_uploader loop --for $((VIDEO_SECONDS + 3)) --remove-from "$HOME_DIR/Downloads"
LOOP_PID=$CLIENT_PID
sleep 1
"$VIEWER" --key "$URL_KEY" --mode video --name alone --seconds "$VIDEO_SECONDS" \
  --trace "$WORK/alone.trace" >"$WORK/video-alone.json" 2>>"$WORK/viewer.err" || true
go
sleep 1
"$VIEWER" --key "$URL_KEY" --mode video --name during --seconds "$VIDEO_SECONDS" \
  --trace "$WORK/during.trace" >"$WORK/video-during.json" 2>>"$WORK/viewer.err" || true
wait "$LOOP_PID" || log "uploads during video failed: $(tail -1 "$WORK/loop.json")"

# ---- the line ----
python3 - "$WORK" "$UPLOAD_BYTES" "$SAVED_BYTES" "$(stat -f -c %T "$WORK")" \
  "$(cut -d' ' -f1-3 /proc/loadavg)" "${COPY_S[*]}" "${COPY_SYNC_S[*]}" "${DD_S[*]}" <<'EOF'
import json, os, statistics, sys

work, upload_bytes, saved_bytes, fs, load = sys.argv[1:6]
copy_runs, copy_sync_runs, dd_runs = ([float(x) for x in a.split()] for a in sys.argv[6:9])

def rate(seconds):
    return round(int(upload_bytes) / seconds / 1e6, 1)

def load_json(name):
    try:
        with open(os.path.join(work, name)) as f:
            return json.loads(f.readline())
    except Exception:
        return {}

def ratio(a, b):
    return round(a / b, 3) if a is not None and b else None

def trace(name):
    try:
        with open(os.path.join(work, name)) as f:
            return [float(line.split()[0]) for line in f if line.strip()]
    except Exception:
        return []

# Packets per second after the first second: the first key frame and the
# encoder's set-up stay out of both runs alike.
def steady_pps(arrivals):
    if len(arrivals) < 2:
        return None
    start = arrivals[0] + 1.0
    kept = [a for a in arrivals if a >= start]
    span = arrivals[-1] - start
    return round(len(kept) / span, 2) if span > 0 else None

up, down = load_json("upload.json"), load_json("download.json")
mu, md = load_json("upload.measure"), load_json("download.measure")
copy_mb_s = rate(statistics.median(copy_runs))
up_rate, down_rate = up.get("mb_per_s"), down.get("mb_per_s")

alone, during = trace("alone.trace"), trace("during.trace")
pps_alone, pps_during = steady_pps(alone), steady_pps(during)

# How much of the second video run had an upload going.
loops = []
try:
    with open(os.path.join(work, "loop.json")) as f:
        loops = [json.loads(line) for line in f if line.startswith("{")]
except Exception:
    pass
spans = [(l["start_mono"], l["end_mono"]) for l in loops if "start_mono" in l]
covered = None
if len(during) >= 2 and spans:
    a, b = during[0] + 1.0, during[-1]
    inside = sum(max(0.0, min(e, b) - max(s, a)) for s, e in spans)
    covered = round(inside / (b - a), 3) if b > a else None
loop_rates = [l["mb_per_s"] for l in loops if "mb_per_s" in l]

peak_growth = (mu["rss_peak_kib"] - mu["rss_start_kib"]) if mu else None
out = {
    "upload_mb_s": up_rate,
    "download_mb_s": down_rate,
    "copy_mb_s": copy_mb_s,
    "upload_ratio": ratio(up_rate, copy_mb_s),
    "download_ratio": ratio(down_rate, copy_mb_s),
    "cpu_s_upload": mu.get("cpu_s"),
    "cpu_s_download": md.get("cpu_s"),
    "rss_start_kib": mu.get("rss_start_kib"),
    "rss_peak_kib": mu.get("rss_peak_kib"),
    "rss_end_kib": mu.get("rss_end_kib"),
    "video_pps_alone": pps_alone,
    "video_pps_during": pps_during,
    "video_ratio": ratio(pps_during, pps_alone),
    "upload_s": up.get("seconds"),
    "download_s": down.get("seconds"),
    "copy_s": copy_runs,
    "copy_with_sync_mb_s": rate(statistics.median(copy_sync_runs)),
    "copy_with_sync_s": copy_sync_runs,
    "dd_copy_mb_s": rate(statistics.median(dd_runs)),
    "dd_copy_s": dd_runs,
    "upload_ratio_to_dd": ratio(up_rate, rate(statistics.median(dd_runs))),
    "download_ratio_to_dd": ratio(down_rate, rate(statistics.median(dd_runs))),
    "upload_client_cpu_s": up.get("client_cpu_s"),
    "download_client_cpu_s": down.get("client_cpu_s"),
    "upload_error": up.get("error"),
    "download_error": down.get("error"),
    "uploaded_file_bytes": None if saved_bytes == "null" else int(saved_bytes),
    "download_sha256_checked": down.get("sha256_checked", False),
    "download_rss_start_kib": md.get("rss_start_kib"),
    "download_rss_peak_kib": md.get("rss_peak_kib"),
    "download_rss_end_kib": md.get("rss_end_kib"),
    "rss_peak_growth_kib": peak_growth,
    "video_during_covered": covered,
    "uploads_during_video": len(spans),
    "upload_mb_s_during_video": loop_rates,
    "file_system": fs,
    "load_end": [float(x) for x in load.split()],
    "goal_memory": peak_growth is not None and peak_growth <= 32 * 1024,
    "goal_upload": (ratio(up_rate, copy_mb_s) or 0) >= 0.25,
    "goal_download": (ratio(down_rate, copy_mb_s) or 0) >= 0.25,
    "goal_video": (ratio(pps_during, pps_alone) or 0) >= 0.9,
}
print(json.dumps(out, separators=(",", ":")))
EOF
