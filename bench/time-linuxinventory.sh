#!/bin/bash
# Median wall time of the collection script on this machine, in milliseconds, over RUNS runs
# (default 11), writing into a temporary result directory.
set -eu
script=$(dirname "$0")/../packaging/linuxinventory.sh
runs=${1:-11}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
times=()
for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    KX_RESULT_DIR="$dir/result" "$script"
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "runs: $(echo "$sorted" | tr '\n' ' ')"
echo "median: $(echo "$sorted" | sed -n "$(((runs + 1) / 2))p") ms"
