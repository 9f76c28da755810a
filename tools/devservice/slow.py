"""Pages of the service that answer late.

GET /slow?ms=N&page=NAME waits N milliseconds (at most five seconds), then
serves /pages/NAME; with &status=204 it answers No Content instead, which
leaves the page where it was; with &hold=M it sends the page up to its first
"<!--hold-->", waits M milliseconds more (at most five seconds), then sends
the rest. Tests use it to hold a navigation of the main window pending, or a
committed page still loading.

GET /__hold?group=G&count=N holds every request of group G until N of them
have arrived (at most 30 seconds), then answers each with {"arrived": N}.
"""
import threading
import time
from urllib.parse import parse_qs, urlsplit

HOLD_SECONDS = 30
_held = threading.Condition()
_arrived = {}  # group -> requests arrived so far


def _hold(handler, query):
    group = query.get("group", [""])[0]
    count = min(max(int(query.get("count", ["1"])[0]), 1), 1000)
    with _held:
        _arrived[group] = _arrived.get(group, 0) + 1
        _held.notify_all()
        _held.wait_for(lambda: _arrived[group] >= count, HOLD_SECONDS)
        arrived = _arrived[group]
    handler.send_body(200, b'{"arrived":%d}' % arrived, "application/json")


def handle_get(handler, path):
    query = parse_qs(urlsplit(handler.path).query)
    if path == "/__hold":
        _hold(handler, query)
        return True
    if path != "/slow":
        return False
    delay = min(max(int(query.get("ms", ["1000"])[0]), 0), 5000)
    time.sleep(delay / 1000)
    if query.get("status", [""])[0] == "204":
        handler.send_response(204)
        handler.send_header("Content-Length", "0")
        handler.end_headers()
        return True
    page = handler.find_page(query.get("page", [""])[0])
    if not page:
        handler.send_body(404, b"not found", "text/plain")
        return True
    hold = min(max(int(query.get("hold", ["0"])[0]), 0), 5000)
    if not hold:
        handler.send_page(page)
        return True
    with open(page, "rb") as f:
        body = f.read()
    head, marker, rest = body.partition(b"<!--hold-->")
    handler.send_response(200)
    handler.send_header("Content-Type", "text/html; charset=utf-8")
    handler.send_header("Content-Length", str(len(body)))
    handler.send_header("Cache-Control", "no-store")
    handler.end_headers()
    handler.wfile.write(head + marker)
    handler.wfile.flush()
    time.sleep(hold / 1000)
    handler.wfile.write(rest)
    return True
