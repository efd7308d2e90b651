#!/usr/bin/env bash
# Runs an installed agent once against a throw-away upload receiver on 127.0.0.1.
#
#   tools/loopback-run.sh [--private-work] AGENT RECEIVED_DIR
#
# The agent reads its settings only from /usr/local/share/kxinventory/config.ini. A temporary
# one pointing at the receiver is laid over that directory in a private mount namespace, so the
# host's directory (and a config.ini there) is never touched. Where mount namespaces are not
# allowed (unprivileged containers) and there is no config.ini, the temporary one is written
# there and removed again on every way out.
# With --private-work the work directory /var/tmp/kxinventory is private to the run as well
# (in the mount namespace; without one the run uses the real work directory).
# Received files land in RECEIVED_DIR. Exit status: 0 when the agent ran (whatever it sent).
set -euo pipefail

# shellcheck source=as-root.sh source-path=SCRIPTDIR
. "$(dirname "$0")/as-root.sh"
as_root "$0" "$@" # the agent collects as root
private_work=0
if [ "${1:-}" = --private-work ]; then
    private_work=1
    shift
fi
if [ $# -ne 2 ]; then
    echo "usage: $0 [--private-work] AGENT RECEIVED_DIR" >&2
    exit 2
fi
agent=$1
received=$2
install_dir=/usr/local/share/kxinventory
here=$(cd "$(dirname "$0")" && pwd)

if [ ! -x "$agent" ]; then
    echo "$0: no agent at $agent" >&2
    exit 2
fi
if [ ! -d "$install_dir" ]; then
    echo "$0: $install_dir is missing: install kxinventory first" >&2
    exit 2
fi

namespace=0
if unshare --mount --propagation private true 2>/dev/null; then
    namespace=1
elif [ -e "$install_dir/config.ini" ]; then
    echo "$0: no mount namespace here, and $install_dir/config.ini exists: not replacing it" >&2
    exit 2
fi

tmp=$(mktemp -d /tmp/kxinventory-try.XXXXXX)
receiver_pid=
wrote_real_config=0
cleanup() {
    if [ -n "$receiver_pid" ] && kill -0 "$receiver_pid" 2>/dev/null; then
        kill "$receiver_pid" 2>/dev/null || true
        wait "$receiver_pid" 2>/dev/null || true
    fi
    if [ "$wrote_real_config" = 1 ]; then
        rm -f "$install_dir/config.ini"
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$received"
password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
python3 "$here/receiver.py" --dir "$received" --port-file "$tmp/port" --user kxinventory \
    --password "$password" --expect 2 --time-limit 900 --log "$received/requests.log" &
receiver_pid=$!
for _ in $(seq 100); do
    [ -s "$tmp/port" ] && break
    kill -0 "$receiver_pid" 2>/dev/null || { echo "$0: the receiver did not start" >&2; exit 1; }
    sleep 0.1
done
[ -s "$tmp/port" ] || { echo "$0: the receiver did not start within 10 s" >&2; exit 1; }
port=$(cat "$tmp/port")

mkdir -m 0700 "$tmp/install" "$tmp/vartmp"
# Everything the agent finds there (the script above all), but not the admin's settings.
find "$install_dir" -mindepth 1 -maxdepth 1 ! -name config.ini -exec cp -a {} "$tmp/install/" \;
(
    umask 077
    cat >"$tmp/install/config.ini" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<kxinventory>
  <Config>
    <Server>127.0.0.1</Server>
    <Port>$port</Port>
    <SSL>0</SSL>
    <Username>kxinventory</Username>
    <Password>$password</Password>
  </Config>
</kxinventory>
EOF
)

echo "Receiver: http://127.0.0.1:$port (temporary config.ini, files go to $received)"
# The agent bounds its own transfers and the script its commands; this only backs them up.
if [ "$namespace" = 1 ]; then
    binds="mount --bind \"\$1\" $install_dir"
    if [ "$private_work" = 1 ]; then
        binds="$binds && mount --bind \"\$2\" /var/tmp"
    fi
    timeout 900 unshare --mount --propagation private \
        sh -c "$binds && exec \"\$3\"" sh "$tmp/install" "$tmp/vartmp" "$agent"
else
    echo "(no mount namespace here: writing $install_dir/config.ini for this run only)"
    wrote_real_config=1
    install -m 0600 "$tmp/install/config.ini" "$install_dir/config.ini"
    timeout 900 "$agent"
    rm -f "$install_dir/config.ini"
    wrote_real_config=0
fi

# The receiver leaves once both files are in; give a late one a moment, then stop it.
for _ in $(seq 50); do
    kill -0 "$receiver_pid" 2>/dev/null || break
    sleep 0.1
done
