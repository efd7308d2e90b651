#!/usr/bin/env python3
"""A small upload receiver for trying and testing the agent on one machine.

It listens on 127.0.0.1 only, answers HEAD with 200 (the agent's connection check carries no
credentials), stores the body of each PUT to /SPOOL/agent/decryptdata/NAME as DIR/NAME when the
Basic credentials match, and always ends by itself: after --time-limit seconds, or once --expect
files have arrived. It is not a management server: no TLS, one connection at a time.
"""

import argparse
import base64
import hmac
import http.server
import os
import re
import sys
import time

UPLOAD_PREFIX = "/SPOOL/agent/decryptdata/"
SAFE_NAME = re.compile(r"^[A-Za-z0-9_-][A-Za-z0-9._-]{0,254}$")
MAX_BODY = 64 * 1024 * 1024
# A client that stops sending must not hold the single-threaded server past this.
IDLE_SECONDS = 10


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "kx-receiver"

    def log_message(self, fmt, *args):
        pass  # the request log below is the record; no per-request chatter on stderr

    def record(self, status, note=""):
        line = f"{self.command} {self.path} {status}{(' ' + note) if note else ''}\n"
        if self.server.log_path:
            with open(self.server.log_path, "a", encoding="utf-8") as log:
                log.write(line)

    def reply(self, status, extra_headers=()):
        self.send_response(status)
        for name, value in extra_headers:
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_HEAD(self):
        self.record(200)
        self.reply(200)

    def authorised(self):
        if self.server.credentials is None:
            return True
        given = self.headers.get("Authorization", "")
        # Constant-time comparison: the receiver may run on a shared machine.
        return hmac.compare_digest(given.encode("latin-1", "replace"), self.server.credentials)

    def drain(self):
        """Reads and drops a refused body, so the client sees the answer, not a broken pipe."""
        length = self.headers.get("Content-Length", "")
        left = int(length) if length.isdigit() and int(length) <= MAX_BODY else 0
        while left > 0:
            chunk = self.rfile.read(min(left, 65536))
            if not chunk:
                break
            left -= len(chunk)

    def refuse(self, status, note="", extra_headers=()):
        self.drain()
        self.record(status, note)
        self.close_connection = True
        self.reply(status, extra_headers)

    def do_PUT(self):
        if not self.path.startswith(UPLOAD_PREFIX):
            return self.refuse(404)
        name = self.path[len(UPLOAD_PREFIX):]
        if not SAFE_NAME.match(name):
            return self.refuse(400, "unsafe file name")
        if not self.authorised():
            return self.refuse(401, "", [("WWW-Authenticate", 'Basic realm="kxinventory"')])
        length = self.headers.get("Content-Length")
        if length is None or not length.isdigit():
            return self.refuse(411)
        length = int(length)
        if length > MAX_BODY:
            self.record(413)
            self.close_connection = True
            return self.reply(413)
        body = self.rfile.read(length)
        if len(body) != length:
            self.record(400, f"body cut short at {len(body)} of {length} bytes")
            self.close_connection = True
            return
        target = os.path.join(self.server.store_dir, name)
        partial = target + ".part"
        with open(partial, "wb") as out:
            out.write(body)
        os.replace(partial, target)
        self.server.received += 1
        self.record(201, f"{length} bytes")
        self.reply(201)
        if self.server.expect and self.server.received >= self.server.expect:
            self.close_connection = True

    def do_GET(self):
        self.record(405)
        self.close_connection = True
        self.reply(405, [("Allow", "HEAD, PUT")])

    do_POST = do_DELETE = do_GET


class Receiver(http.server.HTTPServer):
    def __init__(self, args):
        super().__init__(("127.0.0.1", args.port), Handler)
        self.store_dir = args.dir
        self.log_path = args.log
        self.expect = args.expect
        self.received = 0
        self.credentials = None
        if args.user is not None:
            token = base64.b64encode(f"{args.user}:{args.password}".encode("utf-8"))
            self.credentials = b"Basic " + token
        self.deadline = time.monotonic() + args.time_limit

    def finish_request(self, request, client_address):
        request.settimeout(max(0.1, min(IDLE_SECONDS, self.deadline - time.monotonic())))
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # a client that times out or drops the connection is not the receiver's failure


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", required=True, help="directory that receives the files")
    parser.add_argument("--port", type=int, default=0, help="TCP port (0: any free port)")
    parser.add_argument("--port-file", help="write the bound port here once listening")
    parser.add_argument("--user", help="required Basic user name (omit: no authentication)")
    parser.add_argument("--password", default="", help="required Basic password")
    parser.add_argument("--time-limit", type=float, default=120, help="seconds before exiting")
    parser.add_argument("--expect", type=int, default=0, help="exit after this many files")
    parser.add_argument("--log", help="append one line per request to this file")
    args = parser.parse_args()

    os.makedirs(args.dir, exist_ok=True)
    server = Receiver(args)
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w", encoding="ascii") as out:
            out.write(f"{server.server_address[1]}\n")
        os.replace(tmp, args.port_file)  # readers never see a half-written port
    while True:
        left = server.deadline - time.monotonic()
        if left <= 0 or (args.expect and server.received >= args.expect):
            break
        server.timeout = left
        server.handle_request()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
