"""The presence bridge of the local stand-in service.

GET and PUT /api/v1/presence/bridge answer as the service would. Every
request is recorded, and appended to the --report file as one line with
"service": "presence". By default a token's GET answers a configuration that
enables every activity of the catalogue, not paused.

Controls for tests and the demo page:
  POST /__presence/answers {"token": T, "answers": [A, ...], "report": S}
      the next GETs for T answer A in turn, the last one again and again.
      A is {"status": 200, "body": <JSON value>, "text": <raw body>,
      "delay": <seconds before the head, at most 30>, "location": <address>,
      "shape": <a misbehaving body of bodies.py>}; with "report", every PUT
      for T is answered with a body of that shape
  GET  /__presence/received[?token=T]   the recorded requests, oldest first
  POST /__presence/reset                forgets answers and records
"""
import json
import os
import threading
import time
from urllib.parse import parse_qs, urlsplit

import bodies

BRIDGE = "/api/v1/presence/bridge"
HERE = os.path.dirname(os.path.abspath(__file__))
CATALOGUE = os.path.join(HERE, "..", "..", "src", "presence", "catalogue.json")
RECORDED_HEADERS = ("authorization", "content-type", "user-agent")

_lock = threading.Lock()
_answers = {}   # token -> list of answers still to give
_reports = {}   # token -> the shape its reports are answered with
_received = []


def _default_configuration():
    try:
        with open(CATALOGUE, encoding="utf-8") as f:
            ids = [entry["id"] for entry in json.load(f)]
    except (OSError, ValueError, KeyError, TypeError):
        ids = []
    return {"enabled": {i: True for i in ids}, "paused": False}


def _token(handler):
    value = handler.headers.get("Authorization") or ""
    return value[len("Bearer "):] if value.startswith("Bearer ") else ""


def _next_answer(token):
    with _lock:
        queue = _answers.get(token)
        if not queue:
            return {"status": 200, "body": _default_configuration()}
        return queue.pop(0) if len(queue) > 1 else queue[0]


def _record(handler, token, body):
    try:
        parsed = json.loads(body) if body else None
    except ValueError:
        parsed = body
    entry = {
        "service": "presence",
        "at": time.time(),
        "method": handler.command,
        "path": handler.path,
        "token": token,
        "headers": {k: handler.headers.get(k) for k in RECORDED_HEADERS if handler.headers.get(k) is not None},
        "body": parsed,
        "raw": body,
    }
    with _lock:
        _received.append(entry)
        handler.server.append_report(json.dumps(entry))


def _send(handler, status, body, ctype="application/json", headers=None):
    try:
        handler.send_body(status, body, ctype, headers)
    except (OSError, ValueError):
        pass  # the companion gave up waiting: that is what a slow answer tests


def _read_body(handler):
    length = int(handler.headers.get("Content-Length") or 0)
    return handler.rfile.read(min(length, 1 << 20)).decode("utf-8", "replace") if length else ""


def _bridge(handler):
    token = _token(handler)
    body = _read_body(handler)
    _record(handler, token, body)
    if handler.command == "PUT":
        with _lock:
            shape = _reports.get(token)
        if bodies.send(handler, shape):
            return
        return _send(handler, 204, b"")
    answer = _next_answer(token)
    time.sleep(min(float(answer.get("delay", 0)), 30))
    if bodies.send(handler, answer.get("shape"), int(answer.get("status", 200))):
        return
    if "text" in answer:
        data = answer["text"].encode("utf-8")
    else:
        data = json.dumps(answer.get("body", {"error": "refused"})).encode("utf-8")
    headers = {"Location": answer["location"]} if "location" in answer else None
    _send(handler, int(answer.get("status", 200)), data, headers=headers)


def handle(handler):
    """Serves the request when it is one of ours; False leaves it to the caller."""
    url = urlsplit(handler.path)
    if url.path == BRIDGE and handler.command in ("GET", "PUT"):
        _bridge(handler)
        return True
    if url.path == "/__presence/received" and handler.command == "GET":
        token = parse_qs(url.query).get("token", [None])[0]
        with _lock:
            chosen = [r for r in _received if token is None or r["token"] == token]
        _send(handler, 200, json.dumps(chosen).encode("utf-8"))
        return True
    if url.path == "/__presence/answers" and handler.command == "POST":
        try:
            wanted = json.loads(_read_body(handler))
            token, answers = str(wanted["token"]), list(wanted["answers"])
        except (ValueError, KeyError, TypeError):
            _send(handler, 400, b'{"error":"token and answers expected"}')
            return True
        with _lock:
            _answers[token] = answers
            _reports[token] = wanted.get("report")
        _send(handler, 204, b"")
        return True
    if url.path == "/__presence/reset" and handler.command == "POST":
        with _lock:
            _answers.clear()
            _reports.clear()
            _received.clear()
        _send(handler, 204, b"")
        return True
    return False
