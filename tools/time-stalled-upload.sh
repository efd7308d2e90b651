#!/usr/bin/env bash
# Times one whole agent run against a hostile loopback server, with the production limits. Runs
# the agent in a private mount namespace with temporary install and work directories, so the
# host's own folders are never touched. The agent is killed after CAP seconds (default 600).
#   usage: tools/time-stalled-upload.sh path/to/kxinventory [MODE] [CAP]
# MODE, what the server does (the connection check is answered 200 unless MODE names it):
#   check:          the connection check is never answered
#   upload:         every upload is never answered
#   trickle-check:  the check's answer comes at 4 bytes a second, for ever
#   trickle:        every upload's answer comes at 4 bytes a second, for ever
#   flood-check:    the check's answer is endless header lines, as fast as they are taken
#   flood:          every upload's answer is an endless body, as fast as it is taken
set -euo pipefail
agent=$(readlink -f "${1:?path to kxinventory}")
mode=${2:-check}
cap=${3:-600}
# shellcheck source=as-root.sh source-path=SCRIPTDIR
. "$(dirname "$0")/as-root.sh"
as_root "$0" "$@" # for the mount namespace

scratch=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/share/kxinventory" "$scratch/var-tmp"
printf '#!/bin/sh\n' >"$scratch/share/kxinventory/linuxinventory.sh"
chmod +x "$scratch/share/kxinventory/linuxinventory.sh"

# The server stops by itself a little after the cap.
timeout "$((cap + 30))" python3 - "$mode" >"$scratch/port" <<'PY' &
import socket, sys, threading, time
mode = sys.argv[1]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print(listener.getsockname()[1], flush=True)
held = []

def endless(conn, head, piece, pause):
    conn.sendall(head)
    while True:
        conn.sendall(piece)
        if pause:
            time.sleep(pause)

def serve(conn):
    data = b""
    try:
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                return
            data += chunk
            end = data.find(b"\r\n\r\n")
            if end < 0:
                continue
            head, rest = data[:end], data[end + 4:]
            if head.startswith(b"HEAD "):
                if mode == "check":
                    continue  # read it and never answer
                if mode == "trickle-check":
                    endless(conn, b"HTTP/1.1 200 OK\r\nX-Slow: ", b"abcd", 1)
                if mode == "flood-check":
                    endless(conn, b"HTTP/1.1 200 OK\r\n", b"X-Flood: " + b"f" * 1000 + b"\r\n", 0)
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
                data = b""
                continue
            length = 0
            for line in head.split(b"\r\n"):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            if b"100-continue" in head.lower() and not rest:
                conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
            while len(rest) < length:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                rest += chunk
            huge = b"HTTP/1.1 201 Created\r\nContent-Length: 1000000000000\r\n\r\n"
            if mode == "trickle":
                endless(conn, huge, b"abcd", 1)
            if mode == "flood":
                endless(conn, huge, b"f" * 65536, 0)
            if mode == "upload":
                continue  # never answered
            conn.sendall(b"HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n")
            data = b""
    except OSError:
        return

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
status=0
# shellcheck disable=SC2016 # $1 and $2 belong to the inner shell
timeout -k 5 "$cap" unshare --mount sh -c '
    mount --bind "$1/share" /usr/local/share &&
    mount --bind "$1/var-tmp" /var/tmp &&
    exec "$2"' sh "$scratch" "$agent" >"$scratch/out" 2>&1 || status=$?
end=$(date +%s.%N)
grep -E 'err:|接続失敗|アップロード' "$scratch/out" || true
ended="ended"
[ "$status" -eq 124 ] || [ "$status" -eq 137 ] && ended="killed at the cap"
awk -v s="$start" -v e="$end" -v m="$mode" -v x="$ended" \
    'BEGIN { printf "mode %s: whole run took %.1f s (%s)\n", m, e - s, x }'
