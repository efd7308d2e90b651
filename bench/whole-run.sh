#!/usr/bin/env bash
# The whole run on this machine, side by side in one benchmark run: the collection script and
# the agent (nothing uploaded), the raw-command floor (bench/raw-floor.sh), the agent alone,
# the script alone, the script of an earlier revision with the same agent and, when installed
# (bench/install-peers.sh), facter, fusioninventory-agent --local and ocsinventory-agent --local.
# Prints the Markdown table of bench/README.md.
#
#   sudo bench/whole-run.sh [BEFORE]     BEFORE: a git revision (default d129242)
#   KX_WHOLE_RUNS=30 KX_PEER_RUNS=10 KX_JOBS=2 to change
set -euo pipefail
# shellcheck source=../tools/as-root.sh source-path=SCRIPTDIR
. "$(dirname "$0")/../tools/as-root.sh"
as_root "$0" "$@"
cd "$(dirname "$0")/.."
before=${1:-d129242}
build=${KX_BENCH_BUILD_DIR:-build-bench}
out=$(mktemp -d /tmp/kx-whole.XXXXXX)
trap 'rm -rf "$out"' EXIT

echo "== Building the agent and kx_measure in $build (Release)" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=ON \
    >/dev/null
cmake --build "$build" -j "${KX_JOBS:-$(nproc)}" --target kxinventory kx_measure >/dev/null
build=$(cd "$build" && pwd)

git show "$before:packaging/linuxinventory.sh" >"$out/linuxinventory-before.sh"
chmod 755 "$out/linuxinventory-before.sh"
peers=()
command -v facter >/dev/null 2>&1 && peers=(--peers)

echo "== Whole runs: ${KX_WHOLE_RUNS:-30} rounds, peers in ${KX_PEER_RUNS:-10}" >&2
python3 bench/timed_runs.py whole --agent "$build/src/agent/kxinventory" \
    --script "$(pwd)/packaging/linuxinventory.sh" \
    --before "$build/src/agent/kxinventory" "$out/linuxinventory-before.sh" \
    --measure "$build/bench/kx_measure" --runs "${KX_WHOLE_RUNS:-30}" \
    --peer-runs "${KX_PEER_RUNS:-10}" "${peers[@]}" >"$out/whole.json"
python3 bench/timed_runs.py whole-table "$out/whole.json"
