#!/usr/bin/env bash
# Builds and installs kxinventory, then takes one real inventory of this machine.
#
# Without /usr/local/share/kxinventory/config.ini the files go to a receiver on 127.0.0.1 that
# lives only for this run, and the received files are printed in short form. With a config.ini
# the agent runs exactly as the daily timer would run it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
    exec sudo -E "$0" "$@"
fi

build_dir=${KX_BUILD_DIR:-build-release}
jobs=${KX_JOBS:-$(nproc)}
agent=/usr/local/sbin/kxinventory
kxdump=/usr/local/bin/kxdump

echo "== Installing build dependencies"
bash tools/install-deps.sh

echo "== Building in $build_dir"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF \
    -DKX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j "$jobs" >/dev/null

echo "== Installing under /usr/local"
if ! cmake --install "$build_dir" >"$build_dir/install.log" 2>&1; then
    cat "$build_dir/install.log" >&2
    exit 1
fi
grep '^-- Installing' "$build_dir/install.log" || true

if [ -e /usr/local/share/kxinventory/config.ini ]; then
    echo "== Running the agent with /usr/local/share/kxinventory/config.ini"
    "$agent"
    echo "== Log: /var/tmp/kxinventory/log/kxinv_$(date +%Y%m%d).log"
    exit 0
fi

received=$(mktemp -d /tmp/kxinventory-received.XXXXXX)
trap 'rm -rf "$received"' EXIT
echo "== No config.ini: one inventory, sent to a receiver on this machine"
bash tools/loopback-run.sh "$agent" "$received"

shopt -s nullglob
files=("$received"/KX-*.dat)
if [ ${#files[@]} -eq 0 ]; then
    echo "No inventory file arrived; see the messages above and the log in /var/tmp/kxinventory/log." >&2
    exit 1
fi
echo
echo "== What was sent (decoded with $kxdump)"
"$kxdump" --summary "${files[@]}"
echo
echo "Next: put your server in /usr/local/share/kxinventory/config.ini (mode 0600; start from"
echo "config.ini.example there) and schedule the daily run:"
echo "  systemctl daemon-reload && systemctl enable --now kxinventory.timer"
