#!/usr/bin/env bash
# The property-list library of two revisions side by side in one run, with libplist and Python's
# plistlib as the peers: plist_bench is built for each revision (Release, in its own folder under
# /tmp) and the two programs run alternately, round by round, so load on the machine falls on
# both alike. Prints a markdown table of medians over the rounds and the ratios that the goals
# speak of (reads 1.5x libplist and 5x plistlib throughput at no more than libplist's memory,
# binary writer linear and 10x libplist at 20,000 applications).
#
#   bench/plist-before-after.sh BEFORE AFTER      e.g. d129242 plist; a folder for AFTER (such
#                                                 as .) takes its working tree as it stands
# Environment: KX_ROUNDS (default 5), KX_JOBS (build jobs, default 2), KX_BA_DIR (build folders,
# default /tmp/kx-plist-before-after). Both builds use this tree's bench/PlistBench.cpp, so the
# two revisions are measured by the same code.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 2 ] || { sed -n '2,14p' "$0" >&2; exit 2; }
before_rev=$1
after_rev=$2
rounds=${KX_ROUNDS:-5}
jobs=${KX_JOBS:-2}
top=${KX_BA_DIR:-/tmp/kx-plist-before-after}
bench_source=$(pwd)/bench/PlistBench.cpp
mkdir -p "$top"

# Sources of a revision (or a folder's working tree) in $top/<label>/src, built in .../build.
build() {
    local label=$1 what=$2 dir=$top/$1
    rm -rf "$dir/src"
    mkdir -p "$dir/src"
    if [ -d "$what" ]; then
        tar -C "$what" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$dir/src" -xf -
        echo "$label: working tree of $(cd "$what" && pwd) at $(git -C "$what" rev-parse --short HEAD)" >&2
    else
        git archive "$what" | tar -C "$dir/src" -xf -
        echo "$label: $what = $(git rev-parse --short "$what")" >&2
    fi
    cp "$bench_source" "$dir/src/bench/PlistBench.cpp"
    cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF \
        -DKX_BUILD_BENCH=ON >"$dir/configure.log" 2>&1 ||
        { tail -n 20 "$dir/configure.log"; exit 1; }
    cmake --build "$dir/build" --target plist_bench -j "$jobs" >"$dir/build.log" 2>&1 ||
        { tail -n 40 "$dir/build.log"; exit 1; }
}
build before "$before_rev"
build after "$after_rev"

out=$(mktemp -d /tmp/kx-plist-ba-out.XXXXXX)
trap 'rm -rf "$out"' EXIT
ours='BM_(Read|Write|PeakMemory)Ours'
peers='Libplist|Plistlib'
for round in $(seq 1 "$rounds"); do
    echo "round $round of $rounds" >&2
    # Which side goes first alternates, and the peers run between them.
    if [ $((round % 2)) -eq 1 ]; then order="before after"; else order="after before"; fi
    set -- $order
    "$top/$1/build/bench/plist_bench" --benchmark_filter="$ours" \
        --benchmark_out="$out/$1-$round.json" --benchmark_out_format=json >/dev/null 2>>"$top/bench.log"
    "$top/after/build/bench/plist_bench" --benchmark_filter="$peers" \
        --benchmark_out="$out/peers-$round.json" --benchmark_out_format=json >/dev/null 2>>"$top/bench.log"
    "$top/$2/build/bench/plist_bench" --benchmark_filter="$ours" \
        --benchmark_out="$out/$2-$round.json" --benchmark_out_format=json >/dev/null 2>>"$top/bench.log"
done

python3 - "$out" "$rounds" "$before_rev" "$after_rev" <<'EOF'
import glob, json, os, statistics, sys
out, rounds = sys.argv[1], int(sys.argv[2])

def load(side):
    """benchmark name -> list over rounds of (cpu ms, wall ms, counters)"""
    runs = {}
    for path in sorted(glob.glob(os.path.join(out, f"{side}-*.json"))):
        for b in json.load(open(path))["benchmarks"]:
            if b.get("error_occurred"):
                continue
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
            runs.setdefault(b["name"], []).append(
                (b["cpu_time"] * scale, b["real_time"] * scale, b))
    return runs

before, after, peers = load("before"), load("after"), load("peers")

def cpu(runs, name):
    return statistics.median(r[0] for r in runs[name]) if name in runs else None

def manual(runs, name):  # plistlib reports its own process CPU time as the iteration time
    return statistics.median(r[1] for r in runs[name]) if name in runs else None

def peak(runs, name):
    return statistics.median(r[2]["peak_MB"] for r in runs[name]) if name in runs else None

def fmt(v, unit=""):
    return "n/a" if v is None else (f"{v:,.1f}" if v >= 10 else f"{v:.2f}") + unit

def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b

def fr(v):
    return "n/a" if v is None else f"{v:.2f}x"

n = 20000
ml = lambda name: f"{name}/{n}/iterations:3/manual_time"
rows = []
# name, before, after, libplist, plistlib, smaller-is-better
rows.append(("XML read, CPU ms", cpu(before, f"BM_ReadOursXml/{n}"), cpu(after, f"BM_ReadOursXml/{n}"),
             cpu(peers, f"BM_ReadLibplistXml/{n}"), manual(peers, ml("BM_ReadPlistlibXml"))))
rows.append(("binary read, CPU ms", cpu(before, f"BM_ReadOursBinary/{n}"), cpu(after, f"BM_ReadOursBinary/{n}"),
             cpu(peers, f"BM_ReadLibplistBinary/{n}"), manual(peers, ml("BM_ReadPlistlibBinary"))))
rows.append(("XML read, peak MB", peak(before, f"BM_PeakMemoryOursXml/{n}/iterations:1"),
             peak(after, f"BM_PeakMemoryOursXml/{n}/iterations:1"),
             peak(peers, f"BM_PeakMemoryLibplistXml/{n}/iterations:1"), None))
rows.append(("binary read, peak MB", peak(before, f"BM_PeakMemoryOursBinary/{n}/iterations:1"),
             peak(after, f"BM_PeakMemoryOursBinary/{n}/iterations:1"),
             peak(peers, f"BM_PeakMemoryLibplistBinary/{n}/iterations:1"), None))
rows.append(("XML read from file, peak MB", peak(before, f"BM_PeakMemoryOursXmlFile/{n}/iterations:1"),
             peak(after, f"BM_PeakMemoryOursXmlFile/{n}/iterations:1"), None, None))
rows.append(("binary write 2,000 apps, CPU ms", cpu(before, "BM_WriteOursBinary/2000"),
             cpu(after, "BM_WriteOursBinary/2000"), cpu(peers, "BM_WriteLibplistBinary/2000"), None))
rows.append((f"binary write 20,000 apps, CPU ms", cpu(before, f"BM_WriteOursBinary/{n}"),
             cpu(after, f"BM_WriteOursBinary/{n}"), cpu(peers, f"BM_WriteLibplistBinary/{n}"),
             manual(peers, ml("BM_WritePlistlibBinary"))))
rows.append((f"XML write 20,000 apps, CPU ms", cpu(before, f"BM_WriteOursXml/{n}"),
             cpu(after, f"BM_WriteOursXml/{n}"), cpu(peers, f"BM_WriteLibplistXml/{n}"), None))

print(f"before = {sys.argv[3]}, after = {sys.argv[4]}; an application report of {n:,} applications; "
      f"medians of {rounds} alternating rounds; load average at the end "
      f"{open('/proc/loadavg').read().split()[0]} on {os.cpu_count()} CPUs\n")
print("| measure | before | after | libplist | plistlib | after / before | libplist / after | plistlib / after |")
print("|---|---:|---:|---:|---:|---:|---:|---:|")
for name, b, a, lp, pl in rows:
    print(f"| {name} | {fmt(b)} | {fmt(a)} | {fmt(lp)} | {fmt(pl)} | {fr(ratio(a, b))} | "
          f"{fr(ratio(lp, a))} | {fr(ratio(pl, a))} |")

def growth(runs, big, small):
    return ratio(cpu(runs, big), cpu(runs, small))

g_after = growth(after, f"BM_WriteOursBinary/{n}", "BM_WriteOursBinary/2000")
g_before = growth(before, f"BM_WriteOursBinary/{n}", "BM_WriteOursBinary/2000")
g_lib = growth(peers, f"BM_WriteLibplistBinary/{n}", "BM_WriteLibplistBinary/2000")
print(f"\nbinary write, 2,000 to 20,000 applications (10x the input): before {fr(g_before)}, "
      f"after {fr(g_after)}, libplist {fr(g_lib)} the time")

def check(label, ok):
    return f"- {label}: {'met' if ok else 'NOT met'}"

r = {name: (b, a, lp, pl) for name, b, a, lp, pl in rows}
goals = []
for kind in ("XML", "binary"):
    _, a, lp, pl = r[f"{kind} read, CPU ms"]
    goals.append(check(f"{kind} read at least 1.5x libplist's throughput ({fr(ratio(lp, a))})",
                       ratio(lp, a) is not None and ratio(lp, a) >= 1.5))
    goals.append(check(f"{kind} read at least 5x plistlib's throughput ({fr(ratio(pl, a))})",
                       ratio(pl, a) is not None and ratio(pl, a) >= 5))
    _, a, lp, _ = r[f"{kind} read, peak MB"]
    goals.append(check(f"{kind} read peak memory at most libplist's ({fmt(a)} against {fmt(lp)} MB)",
                       a is not None and lp is not None and a <= lp))
_, a, lp, _ = r[f"binary write 20,000 apps, CPU ms"]
goals.append(check(f"binary write at least 10x libplist at 20,000 applications ({fr(ratio(lp, a))})",
                   ratio(lp, a) is not None and ratio(lp, a) >= 10))
# Caches make the larger tree somewhat dearer per application; a quadratic writer takes 100x.
goals.append(check(f"binary write linear: 10x the applications within 20x the time ({fr(g_after)})",
                   g_after is not None and g_after <= 20))
print("\nGoals, for after:\n" + "\n".join(goals))
EOF
