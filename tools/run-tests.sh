#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a normal build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build. Build output goes to each build
# folder's build.log and is shown only when the build fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
status=0
for variant in release sanitize; do
  dir="build-test-$variant"
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  [ "$variant" = sanitize ] && flags+=(-DKX_SANITIZE=ON -DKX_BUILD_BENCH=OFF)
  echo "=== $variant build ==="
  mkdir -p "$dir"
  if ! { cmake -S . -B "$dir" "${flags[@]}" && cmake --build "$dir" -j "$jobs"; } >"$dir/build.log" 2>&1; then
    tail -n 60 "$dir/build.log"
    echo "$variant build failed (full output: $dir/build.log)"
    exit 1
  fi
  if ! (cd "$dir" && ctest --output-on-failure -j "$jobs"); then
    status=1
  fi
done
exit $status
