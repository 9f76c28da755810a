#!/usr/bin/env python3
"""Local stand-in of the Brivane service: HTTPS on loopback only.

Serves, for any host the certificate covers, the demo page at "/" (or the
page named by --root), files under /pages/ from the page folders, and
POST /__report, which appends the request body as one line to the --report
file (end-to-end tests read it), and the presence bridge (presence.py).
Prints "ready" once it listens.
"""
import argparse
import http.server
import json
import mimetypes
import os
import socket
import ssl
import sys
import threading

import presence
from relay import Relay
import slow

HERE = os.path.dirname(os.path.abspath(__file__))


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "devservice"
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):  # quiet
        pass

    def send_body(self, status, body, ctype="text/html; charset=utf-8", headers=None):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def find_page(self, name):
        name = os.path.normpath(name).lstrip("/")
        if name.startswith(".."):
            return None
        for folder in self.server.opts.pages:
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                return path
        return None

    def send_page(self, page):
        ctype = mimetypes.guess_type(page)[0] or "application/octet-stream"
        if ctype.startswith("text/") or ctype.endswith("javascript"):
            ctype += "; charset=utf-8"
        with open(page, "rb") as f:
            self.send_body(200, f.read(), ctype)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        if presence.handle(self):
            return
        path = self.path.split("?", 1)[0].split("#", 1)[0]
        if self.server.relay.handle(self, "GET", path, None):
            return
        if path == "/":
            path = "/pages/" + self.server.opts.root
        if path.startswith("/pages/"):
            page = self.find_page(path[len("/pages/"):])
            if page:
                return self.send_page(page)
        if path == "/redirect":
            # /redirect?to=ADDRESS answers 302 to that address.
            from urllib.parse import parse_qs, urlsplit
            target = parse_qs(urlsplit(self.path).query).get("to", [""])[0]
            return self.send_body(302, b"", "text/plain", {"Location": target})
        if slow.handle_get(self, path):
            return
        if path == "/__host":
            return self.send_body(200, (self.headers.get("Host") or "").encode(), "text/plain")
        self.send_body(404, b"not found", "text/plain")

    def do_PUT(self):
        self.do_POST()

    def do_POST(self):
        if presence.handle(self):
            return
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(min(length, 1 << 20))
        path = self.path.split("?", 1)[0]
        if self.server.relay.handle(self, "POST", path, body):
            return
        if path == "/__report" and self.server.opts.report:
            self.server.append_report(body.decode("utf-8", "replace").replace("\n", " "))
            return self.send_body(204, b"", "text/plain")
        self.send_body(404, b"not found", "text/plain")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 256  # tests open a few hundred connections at once
    # One for both loopback servers and every writer, so lines never mix.
    report_lock = threading.Lock()

    def __init__(self, address, family, opts, context):
        self.address_family = family
        super().__init__(address, Handler)
        self.opts = opts
        # The handshake is made in the request's thread: in the accepting
        # one, a few hundred connections at once would queue behind each other.
        self.socket = context.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)

    def finish_request(self, request, client_address):
        try:
            request.settimeout(10)
            request.do_handshake()
            request.settimeout(None)
        except (OSError, ValueError):
            return
        super().finish_request(request, client_address)

    def append_report(self, line):
        """Appends one line to the --report file, when there is one."""
        if not self.opts.report:
            return
        with self.report_lock:
            with open(self.opts.report, "a", encoding="utf-8") as f:
                f.write(line + "\n")

    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        super().server_bind()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--port", type=int, default=443)
    p.add_argument("--root", default="demo.html", help="page served at /")
    p.add_argument("--pages", action="append", default=[], help="more page folders")
    p.add_argument("--report", default="")
    opts = p.parse_args()
    opts.pages = opts.pages + [os.path.join(HERE, "pages")]

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(opts.cert, opts.key)
    servers = [Server(("127.0.0.1", opts.port), socket.AF_INET, opts, context)]
    servers[0].relay = Relay()
    try:
        servers.append(Server(("::1", opts.port), socket.AF_INET6, opts, context))
        servers[-1].relay = servers[0].relay
    except OSError:
        pass  # no IPv6 loopback here
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print("ready", flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
