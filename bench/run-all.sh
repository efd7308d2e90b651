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
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
    exec sudo -E "$0" "$@"
fi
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
python3 bench/timed_runs.py agent --agent "$build/src/agent/kxinventory" \
    --floor "$build/bench/kx_curl_floor" --measure "$build/bench/kx_measure" \
    --runs "$runs" >"$out/a.json"

echo "== (c) collection script on this machine, $script_runs runs" >&2
python3 bench/timed_runs.py script --script "$(pwd)/tools/linuxinventory.sh" \
    --measure "$build/bench/kx_measure" --runs "$script_runs" >"$out/c.json"

echo "== (b) Google Benchmark programs" >&2
: >"$out/b.txt"
for program in "$build"/bench/*; do
    if [ ! -f "$program" ] || [ ! -x "$program" ]; then continue; fi
    case $(basename "$program") in kx_measure | kx_curl_floor) continue ;; esac
    # Peer comparisons that need Python (plistlib) come with their own drivers next to them.
    echo "-- $(basename "$program")" >>"$out/b.txt"
    "$program" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_min_time=0.2 >>"$out/b.txt" 2>/dev/null || echo "(failed)" >>"$out/b.txt"
done
for driver in bench/*-peers.sh bench/*_peers.py; do
    [ -f "$driver" ] || continue
    echo "-- $driver" >>"$out/b.txt"
    case $driver in
    *.sh) bash "$driver" "$build" >>"$out/b.txt" 2>&1 || echo "(failed)" >>"$out/b.txt" ;;
    *.py) python3 "$driver" "$build" >>"$out/b.txt" 2>&1 || echo "(failed)" >>"$out/b.txt" ;;
    esac
done

python3 - "$out" <<'EOF'
import json, os, sys
out = sys.argv[1]
rows = [json.loads(l) for f in ("a.json", "c.json") for l in open(os.path.join(out, f))]
by = {r["program"]: r for r in rows}
goals = {"agent": "< 20 ms, < 16 MB", "libcurl floor": "(reference)", "agent, no upload": "",
         "collection script": "< 1 s"}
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
print(f"load average at the end: {open('/proc/loadavg').read().split()[0]} on {os.cpu_count()} CPUs")
c = by["collection script"]
print(f"collection script: {c.get('result_files', 0)} result files, "
      f"{c.get('packages', 0)} packages")
print()
print(open(os.path.join(out, "b.txt")).read(), end="")
EOF
