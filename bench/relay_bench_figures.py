"""Figures of bench/relay_bench.sh: each relayed beside direct, and the summary.

  relay_bench_figures.py run          one run's raw JSON on stdin → the same with "figures"
  relay_bench_figures.py summary LOAD every run's line on stdin → medians against the goals
"""
import json
import statistics
import sys

# figure name → (phase, where in the phase's object)
FIGURES = {
    "video_packets_per_s": ("video", ("viewer", "packets_per_s")),
    "video_bytes_per_s": ("video", ("viewer", "bytes_per_s")),
    "latency_ms_p50": ("video", ("viewer", "latency_ms_p50")),
    "latency_ms_p95": ("video", ("viewer", "latency_ms_p95")),
    "rtt_ms_p50": ("ping", ("viewer", "rtt_ms_p50")),
    "rtt_ms_p95": ("ping", ("viewer", "rtt_ms_p95")),
    "program_cpu_pct": ("video", ("program_cpu_pct_after_2s",)),
    "relay_cpu_pct": ("video", ("relay_cpu_pct_after_2s",)),
    "relay_rss_kb": ("video", ("relay_rss_kb_max",)),
}
# Times, whose difference is what the relay adds.
ADDED = {"latency_ms_p50", "latency_ms_p95", "rtt_ms_p50", "rtt_ms_p95"}


def pick(phase, path):
    value = phase
    for key in path:
        value = value.get(key) if isinstance(value, dict) else None
    return value


def ratio(relayed, direct):
    if relayed is None or not direct:
        return None
    return round(relayed / direct, 3)


def figures(run):
    out = {}
    for name, (phase, path) in FIGURES.items():
        direct = pick(run[phase]["direct"], path)
        relayed = pick(run[phase]["relayed"], path)
        row = {"direct": direct, "relayed": relayed, "ratio": ratio(relayed, direct)}
        if name in ADDED and direct is not None and relayed is not None:
            row["added"] = round(relayed - direct, 3)
        out[name] = row
    return out


def median(values):
    values = [v for v in values if v is not None]
    return round(statistics.median(values), 3) if values else None


def summary(lines, load):
    runs = [json.loads(line) for line in lines if line.strip()]
    out = {"summary": True, "runs": max([r.get("n", 0) for r in runs], default=0), "load_end": load}
    goals = {}
    for kind in ("plain", "tls"):
        linked = [r["figures"] for r in runs if r.get("run") == kind]
        idle = [r for r in runs if r.get("run") == "idle_" + kind]
        if linked:
            med = {}
            for name in FIGURES:
                med[name] = {key: median([f[name].get(key) for f in linked])
                             for key in ("direct", "relayed", "ratio", "added") if key in linked[0][name]}
            out[kind] = med
            packets = med["video_packets_per_s"]["ratio"]
            added50 = med["rtt_ms_p50"].get("added")
            added95 = med["rtt_ms_p95"].get("added")
            cpu = med["program_cpu_pct"]["ratio"]
            relay_cpu = med["relay_cpu_pct"]["relayed"]
            goals[kind + "_packets_ratio_ge_0.95"] = packets is not None and packets >= 0.95
            goals[kind + "_rtt_added_p50_le_1ms"] = added50 is not None and added50 <= 1
            goals[kind + "_rtt_added_p95_le_3ms"] = added95 is not None and added95 <= 3
            goals[kind + "_program_cpu_ratio_le_1.3"] = cpu is not None and cpu <= 1.3
            goals[kind + "_relay_cpu_le_10pct"] = relay_cpu is not None and relay_cpu <= 10
        if idle:
            per = median([r.get("kib_per_stream") for r in idle])
            out["idle_" + kind] = {"streams": idle[0].get("streams"), "kib_per_stream": per,
                                   "relay_rss_kb_before": median([r.get("relay_rss_kb_before") for r in idle]),
                                   "relay_rss_kb_after": median([r.get("relay_rss_kb_after") for r in idle])}
            goals["idle_" + kind + "_le_64kib_per_stream"] = per is not None and per <= 64
    out["goals"] = goals
    print(json.dumps(out, separators=(",", ":")))


def main():
    if sys.argv[1] == "run":
        run = json.loads(sys.stdin.read())
        run["figures"] = figures(run)
        print(json.dumps(run, separators=(",", ":")))
    else:
        summary(sys.stdin.readlines(), [float(x) for x in sys.argv[2].split(",")])


if __name__ == "__main__":
    main()
