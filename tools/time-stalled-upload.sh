#!/usr/bin/env bash
# Times one whole agent run against a server that accepts connections and never answers, with the
# production limits. Runs the agent in a private mount namespace with temporary install and work
# directories, so the host's own folders are never touched.
#   usage: tools/time-stalled-upload.sh path/to/kxinventory [check|upload]
#     check:  the connection check is never answered
#     upload: the check is answered 200, every upload is never answered
set -euo pipefail
agent=$(readlink -f "${1:?path to kxinventory}")
mode=${2:-check}
# shellcheck source=as-root.sh source-path=SCRIPTDIR
. "$(dirname "$0")/as-root.sh"
as_root "$0" "$@" # for the mount namespace

scratch=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/share/kxinventory" "$scratch/var-tmp"
printf '#!/bin/sh\n' >"$scratch/share/kxinventory/linuxinventory.sh"
chmod +x "$scratch/share/kxinventory/linuxinventory.sh"

# The server stops by itself after 300 s.
timeout 300 python3 - "$mode" >"$scratch/port" <<'PY' &
import socket, sys, threading
mode = sys.argv[1]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print(listener.getsockname()[1], flush=True)
held = []
def serve(conn):
    data = b""
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            return
        data += chunk
        if mode == "upload" and data.startswith(b"HEAD ") and b"\r\n\r\n" in data:
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
            data = b""
        # anything else: read it and never answer
while True:
    conn, _ = listener.accept()
    held.append(conn)
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
PY
server=$!
for _ in $(seq 50); do [ -s "$scratch/port" ] && break; sleep 0.1; done
port=$(cat "$scratch/port")
printf '<Agent><Config><Server>127.0.0.1</Server><Port>%s</Port></Config></Agent>\n' "$port" \
    >"$scratch/share/kxinventory/config.ini"

start=$(date +%s.%N)
unshare --mount sh -c '
    mount --bind "$1/share" /usr/local/share &&
    mount --bind "$1/var-tmp" /var/tmp &&
    exec "$2"' sh "$scratch" "$agent"
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" -v m="$mode" 'BEGIN { printf "mode %s: whole run took %.1f s\n", m, e - s }'
