#!/usr/bin/env bash
# Runs the property-list reader's libFuzzer target for a bounded time (default 60 s), seeded
# from the committed corpus. New inputs go to a scratch folder; a crash leaves its input in
# build-fuzz/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKX_FUZZ=ON -DKX_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz --target plist_fuzz -j "$(nproc)" >/dev/null
mkdir -p build-fuzz/plist-corpus
build-fuzz/tests/plist/fuzz/plist_fuzz -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
  -artifact_prefix=build-fuzz/ build-fuzz/plist-corpus tests/fixtures/plist/fuzz-corpus
