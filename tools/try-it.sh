#!/usr/bin/env bash
# Builds and installs kxinventory, then takes one real inventory of this machine.
#
# Installs only what building and running the agent needs (tools/install-build-deps.sh).
# Without /usr/local/share/kxinventory/config.ini the files go to a receiver on 127.0.0.1 that
# lives only for this run; they are kept in received/ of this source tree, owned by the tree's
# owner, and printed in short form. With a config.ini the agent runs exactly as the daily timer
# would run it.
set -euo pipefail
# shellcheck source=as-root.sh source-path=SCRIPTDIR
. "$(dirname "$0")/as-root.sh"
as_root "$0" "$@"
cd "$(dirname "$0")/.."

build_dir=${KX_BUILD_DIR:-build-release}
jobs=${KX_JOBS:-$(nproc)}
agent=/usr/local/sbin/kxinventory
kxdump=/usr/local/bin/kxdump

echo "== Installing build dependencies"
bash tools/install-build-deps.sh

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

# Kept for the user who ran this (through sudo or not): the owner of this source tree.
owner=$(stat -c %u:%g .)
mkdir -p received
chown -h "$owner" received
received=received/$(date +%Y%m%d-%H%M%S)
echo "== No config.ini: one inventory, sent to a receiver on this machine"
bash tools/loopback-run.sh "$agent" "$received"
chown -R "$owner" "$received"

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
echo "The received files are in $(pwd)/$received; read them with:"
for f in "${files[@]}"; do
    case $(basename "$f") in
    KX-0-12*) what="hardware file as JSON" ;;
    *) what="software file as JSON" ;;
    esac
    printf '  %s %s    # %s\n' "$kxdump" "$(pwd)/$f" "$what"
done
echo
echo "Next: put your server in /usr/local/share/kxinventory/config.ini (mode 0600; start from"
echo "config.ini.example there) and schedule the daily run:"
echo "  systemctl daemon-reload && systemctl enable --now kxinventory.timer"
