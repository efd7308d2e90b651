#!/usr/bin/env bash
# Runs every benchmark side by side and prints one table:
#   (a) the agent's own run on a large result directory (5,000 packages, 256 CPUs, 64 adapters,
#       200 volumes), script excluded, uploading to a receiver on 127.0.0.1, next to the libcurl
#       floor (one HEAD and one 10 KB PUT against the same receiver);
#   (b) the Google Benchmark programs under bench/ (property lists against libplist and Python's
#       plistlib, data-file writers, collectors);
#   (c) the collection script on this machine.
# Needs root: (a) and (c) run in a private mount namespace so the agent's fixed paths stay private.
#
#   sudo bench/run-all.sh            KX_BENCH_RUNS=30 KX_SCRIPT_RUNS=7 KX_JOBS=2 to change
# KX_PORTABLE_AGENT=PATH adds the release build's agent (tools/build-release.sh; e.g. extracted
# with dpkg-deb -x) to (a), run by run beside the developer build.
set -euo pipefail
# shellcheck source=../tools/as-root.sh source-path=SCRIPTDIR
. "$(dirname "$0")/../tools/as-root.sh"
as_root "$0" "$@"
cd "$(dirname "$0")/.."
build=${KX_BENCH_BUILD_DIR:-build-bench}
jobs=${KX_JOBS:-$(nproc)}
runs=${KX_BENCH_RUNS:-30}
script_runs=${KX_SCRIPT_RUNS:-7}
out=$(mktemp -d /tmp/kx-bench-out.XXXXXX)
trap 'rm -rf "$out"' EXIT

echo "== Building benchmarks in $build (Release)" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=ON \
    >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
build=$(cd "$build" && pwd)

echo "== (a) agent on a large result directory, $runs runs" >&2
portable=()
if [ -n "${KX_PORTABLE_AGENT:-}" ]; then
    portable=(--portable "$(realpath "$KX_PORTABLE_AGENT")")
fi
python3 bench/timed_runs.py agent --agent "$build/src/agent/kxinventory" \
    --floor "$build/bench/kx_curl_floor" --measure "$build/bench/kx_measure" \
    --runs "$runs" "${portable[@]}" >"$out/a.json"

echo "== (c) collection script on this machine, $script_runs runs" >&2
python3 bench/timed_runs.py script --script "$(pwd)/packaging/linuxinventory.sh" \
    --measure "$build/bench/kx_measure" --runs "$script_runs" >"$out/c.json"

echo "== (b) Google Benchmark programs" >&2
for program in "$build"/bench/*; do
    if [ ! -f "$program" ] || [ ! -x "$program" ]; then continue; fi
    name=$(basename "$program")
    case $name in kx_measure | kx_curl_floor) continue ;; esac
    echo "   $name" >&2
    # Medians of five repetitions; the peers (libplist, plistlib) run inside the same programs.
    "$program" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_out="$out/gbench-$name.json" --benchmark_out_format=json >/dev/null ||
        echo "   $name failed" >&2
done

python3 - "$out" <<'EOF'
import json, os, sys
out = sys.argv[1]
rows = [json.loads(l) for f in ("a.json", "c.json") for l in open(os.path.join(out, f))]
by = {r["program"]: r for r in rows}
goals = {"agent": "< 20 ms, < 16 MB", "agent, portable": "< 20 ms, < 16 MB",
         "libcurl floor": "(reference)", "collection script": "< 1 s"}
print(f"| {'Program':<20} | {'runs':>4} | {'median ms':>9} | {'min ms':>7} | {'max ms':>7} | "
      f"{'CPU ms':>6} | {'peak RSS MB':>11} | goal |")
print("|---|---:|---:|---:|---:|---:|---:|---|")
for r in rows:
    print(f"| {r['program']:<20} | {r['runs']:>4} | {r['median_ms']:>9.1f} | {r['min_ms']:>7.1f} | "
          f"{r['max_ms']:>7.1f} | {r['median_cpu_ms']:>6.1f} | {r['peak_rss_mb']:>11.1f} | "
          f"{goals.get(r['program'], '')} |")
a, f = by["agent"], by["libcurl floor"]
print(f"\nagent / libcurl floor: {a['median_ms'] / f['median_ms']:.1f}x wall time, "
      f"{a['median_cpu_ms'] / f['median_cpu_ms']:.1f}x CPU time, "
      f"{a['peak_rss_mb'] / f['peak_rss_mb']:.1f}x peak RSS")
if "agent, portable" in by:
    p = by["agent, portable"]
    print(f"agent, portable / agent: {p['median_ms'] / a['median_ms']:.2f}x wall time, "
          f"{p['median_cpu_ms'] / a['median_cpu_ms']:.2f}x CPU time, "
          f"{p['peak_rss_mb'] / a['peak_rss_mb']:.2f}x peak RSS")
print(f"load average at the end: {open('/proc/loadavg').read().split()[0]} on {os.cpu_count()} CPUs")
c = by["collection script"]
print(f"collection script: {c.get('result_files', 0)} result files, "
      f"{c.get('packages', 0)} packages")

import glob
for path in sorted(glob.glob(os.path.join(out, "gbench-*.json"))):
    try:
        report = json.load(open(path))
    except ValueError:
        continue
    print(f"\n{os.path.basename(path)[7:-5]} (medians of {report['benchmarks'][0].get('repetitions', '?')} repetitions)\n")
    print("| Benchmark | time | CPU | counters |")
    print("|---|---:|---:|---|")
    for b in report["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        skip = {"name", "run_name", "run_type", "repetitions", "threads", "aggregate_name",
                "aggregate_unit", "iterations", "real_time", "cpu_time", "time_unit",
                "family_index", "per_family_instance_index", "repetition_index", "error_occurred",
                "error_message", "label"}
        counters = ", ".join(
            f"{k} {v / 1e6:.1f}M/s" if k.endswith("per_second") else f"{k} {v:.4g}"
            for k, v in b.items() if k not in skip and isinstance(v, (int, float)))
        unit = b.get("time_unit", "ns")
        print(f"| {b['run_name']} | {b['real_time']:.3g} {unit} | {b['cpu_time']:.3g} {unit} | "
              f"{counters} |")
EOF
