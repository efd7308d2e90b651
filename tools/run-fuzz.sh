#!/usr/bin/env bash
# Runs the libFuzzer targets for a bounded time each (default 60 s), seeded from the committed
# inputs: the property-list reader, and the data-file decoder behind kxdump with its JSON and
# summary. New inputs go to scratch folders; a crash leaves its input in build-fuzz/ and fails
# the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKX_FUZZ=ON -DKX_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz --target plist_fuzz kxdump_fuzz -j "$(nproc)" >/dev/null
mkdir -p build-fuzz/plist-corpus build-fuzz/kxdump-corpus
build-fuzz/tests/plist/fuzz/plist_fuzz -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
  -artifact_prefix=build-fuzz/ build-fuzz/plist-corpus tests/fixtures/plist/fuzz-corpus
build-fuzz/tests/datafile/fuzz/kxdump_fuzz -max_total_time="$seconds" -rss_limit_mb=512 \
  -malloc_limit_mb=256 -timeout=10 -artifact_prefix=build-fuzz/ build-fuzz/kxdump-corpus \
  tests/fixtures/datafile/samples
