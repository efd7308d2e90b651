#!/usr/bin/env bash
# Builds the libFuzzer targets (clang; the libraries instrumented, see KX_FUZZ) and runs each
# for a bounded time under its memory limits, seeded from its committed inputs: the
# property-list readers (raw bytes, and the XML and binary generators of
# tests/plist/fuzz/PlistGenerator.h, whose programs build deep, shared and forged documents), the
# collectors with both writers, and the data-file decoder behind kxdump with its JSON and
# summary. The generator targets also fail a read that builds more than its budget, so
# amplification is a finding even below the memory limits. New inputs go to a scratch folder per target; an input that
# crashes, leaks, runs out of time or memory is left as build-fuzz/<target>-crash-* (-leak-,
# -timeout-, -oom-) and fails the run after every target has had its turn.
#   usage: tools/run-fuzz.sh [seconds per target, default 45] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-45}
[ $# -gt 0 ] && shift

# One target a line: name, binary in the build folder, -rss_limit_mb, -malloc_limit_mb, seeds.
targets=(
  "plist_fuzz tests/plist/fuzz/plist_fuzz 2048 512 tests/fixtures/plist/fuzz-corpus"
  "plist_xml_fuzz tests/plist/fuzz/plist_xml_fuzz 1536 512 tests/fixtures/plist/fuzz-programs/xml"
  "plist_binary_fuzz tests/plist/fuzz/plist_binary_fuzz 1536 512 tests/fixtures/plist/fuzz-programs/binary"
  "collectors_fuzz tests/hardware/fuzz/collectors_fuzz 2048 512 tests/fixtures/collectors/fuzz-corpus"
  "kxdump_fuzz tests/datafile/fuzz/kxdump_fuzz 512 256 tests/fixtures/datafile/samples"
)

selected=()
names=()
for entry in "${targets[@]}"; do
  read -r name _ <<<"$entry"
  if [ $# -eq 0 ] || [[ " $* " == *" $name "* ]]; then
    selected+=("$entry")
    names+=("$name")
  fi
done
[ ${#selected[@]} -gt 0 ] || { echo "no such target: $*" >&2; exit 2; }

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKX_FUZZ=ON -DKX_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz --target "${names[@]}" -j "$(nproc)" >build-fuzz/build.log 2>&1 ||
  { tail -n 40 build-fuzz/build.log; echo "fuzz build failed (build-fuzz/build.log)"; exit 1; }

failed=()
for entry in "${selected[@]}"; do
  read -r name binary rss malloc seeds <<<"$entry"
  mkdir -p "build-fuzz/$name-corpus"
  log="build-fuzz/$name.log"
  # shellcheck disable=SC2086 # the seed folders are separate arguments
  if "build-fuzz/$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb="$rss" \
    -malloc_limit_mb="$malloc" -print_final_stats=1 -artifact_prefix="build-fuzz/$name-" \
    "build-fuzz/$name-corpus" $seeds >"$log" 2>&1; then
    echo "$name: passed; $(grep -m 1 '^Done ' "$log" || true) (log: $log)"
  else
    tail -n 40 "$log"
    echo "$name: FAILED (log: $log; the input is build-fuzz/$name-*)"
    failed+=("$name")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz targets that failed: ${failed[*]}"; exit 1; }
