#!/usr/bin/python3
"""A loopback HTTPS server for the relay tests.

Usage: https_fixture.py CERT KEY CASES_JSON

CASES_JSON maps a case name to its answer. The case is the first label of
the Host header (case.brivane.localhost:port), so one server answers every
case. An answer has "status", "headers" (an object), "body" (text, where
"{origin}" becomes https://<Host>), and optionally "delay" (seconds before
the head), "short" (announce more body than is sent, then close), "echo"
(answer with the request as JSON) or "shape" (a misbehaving body, see the
stand-in service's bodies.py). Prints "listening: PORT" when ready and
serves until stdin closes.
"""
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "devservice"))
import bodies  # noqa: E402


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        host = self.headers.get("Host", "")
        case = self.server.cases.get(host.split(".")[0])
        length = int(self.headers.get("Content-Length") or 0)
        body_in = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        if case is None:
            case = {"status": 599, "body": "no such case"}
        time.sleep(case.get("delay", 0))
        if bodies.send(self, case.get("shape"), case.get("status", 200)):
            return
        if case.get("echo"):
            body = json.dumps({
                "method": self.command,
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body_in,
            })
        else:
            body = case.get("body", "").replace("{origin}", "https://" + host)
        data = body.encode("utf-8")
        self.send_response(case.get("status", 200))
        for name, value in case.get("headers", {}).items():
            self.send_header(name, value.replace("{origin}", "https://" + host))
        if case.get("short"):
            self.send_header("Content-Length", str(len(data) + 1000))
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()
            self.close_connection = True
            return
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = answer
    do_POST = answer
    do_PUT = answer


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes are part of the tests


def main():
    cert, key, cases = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(cases, encoding="utf-8") as f:
        server = Server(("127.0.0.1", 0), Handler)
        server.cases = json.load(f)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("listening: %d" % server.server_address[1], flush=True)
    sys.stdin.read()  # the test closes our stdin (or ends) to stop us
    server.shutdown()


if __name__ == "__main__":
    main()
