#!/usr/bin/env bash
# Peak memory and time of kxdump on large valid software files, side by side with an earlier
# kxdump when one is given (a built program, or a git revision to build it from):
#
#   bench/kxdump-memory.sh [BASELINE]        KX_SIZES="12 24" (MB) KX_RUNS=5 KX_JOBS=2
#
# KX_SHAPE=short writes the smallest entries (16 bytes) instead of realistic packages (50).
#
# Every run is a fresh process started by kx_measure (wall time, CPU time and the kernel's
# peak resident set); the table gives medians over the runs, interleaved run by run. The JSON
# of the baseline and of this tree's kxdump are compared byte for byte first.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KX_BENCH_BUILD_DIR:-build-bench}
jobs=${KX_JOBS:-$(nproc)}
runs=${KX_RUNS:-5}
read -r -a sizes <<<"${KX_SIZES:-12 24}"
baseline=${1:-}

tmp=$(mktemp -d /tmp/kxdump-memory.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

echo "== Building kxdump and the helpers in $build (Release)" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=ON \
    >/dev/null
cmake --build "$build" -j "$jobs" --target kxdump kx_measure kx_make_software_file >/dev/null
kxdump=$(cd "$build" && pwd)/src/datafile/kxdump

if [ -n "$baseline" ] && [ ! -x "$baseline" ]; then
    echo "== Building the baseline kxdump from revision $baseline" >&2
    mkdir "$tmp/baseline-src"
    git archive "$baseline" | tar -x -C "$tmp/baseline-src"
    cmake -S "$tmp/baseline-src" -B "$tmp/baseline-build" -DCMAKE_BUILD_TYPE=Release \
        -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF >/dev/null
    cmake --build "$tmp/baseline-build" -j "$jobs" --target kxdump >/dev/null
    baseline=$tmp/baseline-build/src/datafile/kxdump
fi

commands=()
names=()
for mb in "${sizes[@]}"; do
    file=$tmp/software-$mb.dat
    # shellcheck disable=SC2086 # the shape is one word or none
    "$build/bench/kx_make_software_file" "$mb" "$file" ${KX_SHAPE:-}
    if [ -n "$baseline" ]; then
        "$baseline" "$file" >"$tmp/baseline.json"
        "$kxdump" "$file" >"$tmp/new.json"
        cmp "$tmp/baseline.json" "$tmp/new.json" >&2 || {
            echo "the JSON differs for $file" >&2
            exit 1
        }
        rm "$tmp/baseline.json" "$tmp/new.json"
        commands+=(-- "$baseline" "$file")
        names+=("baseline|$file")
    fi
    commands+=(-- "$kxdump" "$file" -- "$kxdump" --summary "$file")
    names+=("kxdump|$file" "kxdump --summary|$file")
done

echo "== $runs runs of each" >&2
"$build/bench/kx_measure" "$runs" "${commands[@]}" >"$tmp/runs"

python3 - "$tmp/runs" "${names[@]}" <<'EOF'
import os, statistics, sys
runs = [line.split() for line in open(sys.argv[1])]
names = sys.argv[2:]
print("| program | file MB | runs | median wall ms | median CPU ms | median peak RSS MB | "
      "RSS / file | limit MB (64 + 2 x file) |")
print("|---|---:|---:|---:|---:|---:|---:|---:|")
for index, name in enumerate(names):
    program, path = name.split("|")
    mine = [r for r in runs if int(r[0]) == index]
    size_mb = os.path.getsize(path) / 1024 / 1024
    wall = statistics.median(float(r[1]) for r in mine)
    rss = statistics.median(int(r[2]) for r in mine) / 1024
    cpu = statistics.median(float(r[3]) for r in mine)
    print(f"| {program} | {size_mb:.1f} | {len(mine)} | {wall:.0f} | {cpu:.0f} | {rss:.1f} | "
          f"{rss / size_mb:.1f} | {64 + 2 * size_mb:.0f} |")
print(f"\nload average at the end: {open('/proc/loadavg').read().split()[0]} "
      f"on {os.cpu_count()} CPUs")
EOF
