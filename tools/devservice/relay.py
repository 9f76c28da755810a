"""The relay endpoints of the local service.

The service makes an Ed25519 key when it starts and signs every lease with
it. Besides the two endpoints the companion calls (the key document and the
heartbeat), a few local ones let the demo page and the tests drive it:

  POST /__relay/start-lease   {"seconds": N}  -> {"token": a start lease}
  POST /__relay/script        how the next heartbeats are answered (below)
  GET  /__relay/beats         {"count": heartbeats received, "last": the last body}
  POST /__relay/credentials   -> {"username", "password"}: TURN credentials
                                 for the current secret, valid five minutes
  GET/POST /__relay/panel     the demo panel's form values (externalIp, port,
                              maxMbps) and whether it starts and reports by itself

A script is an object with "mode" and its values, "key" (false: the key
document answers 404; the name of a shape of bodies.py: it answers with a
body of that shape) and "seconds" (how long a renewal lasts, 30 unless
given); members not given keep their value:
  "renew"    a renewal naming "peers" (a list, may be empty) and "secret"
  "status"   an answer with that HTTP "status" (401, 500, ...)
  "notjson"  a body that is not JSON
  "nolease"  a JSON object without "lease"
  "foreign"  a renewal meant for another instance
  "silent"   no answer for "delay" seconds (default 8), then a renewal
  "shape"    a body of the shape named by "shape" (bodies.py)

GET /__relay/beats also gives "log": for every heartbeat, when it arrived
("at"), when its answer was sent ("answered") and the "exp" of its renewal,
both null when it got none.
"""
import base64
import hashlib
import hmac
import json
import secrets
import threading
import time
import uuid

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

import bodies

RENEWAL_SECONDS = 30
CREDENTIAL_SECONDS = 300
BEAT_MEMBERS = {"instanceId", "externalIp", "port", "maxBps"}


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def compact(value):
    return json.dumps(value, separators=(",", ":")).encode()


class Relay:
    def __init__(self):
        self.key = Ed25519PrivateKey.generate()
        self.node_id = str(uuid.uuid4())
        self.user_id = "demo-user"
        self.lock = threading.Lock()
        self.script = {"mode": "renew", "peers": [], "secret": secrets.token_hex(32), "status": 401, "delay": 8,
                       "seconds": RENEWAL_SECONDS}
        self.leases = {}  # start lease -> its claims
        self.beats = []
        self.log = []
        self.panel = {"externalIp": "", "port": 3478, "maxMbps": 10, "autostart": False, "report": False}

    def jwk(self):
        raw = self.key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        return {"kty": "OKP", "crv": "Ed25519", "x": b64url(raw)}

    def sign(self, claims):
        signed = b64url(compact({"alg": "EdDSA", "typ": "JWT"})) + "." + b64url(compact(claims))
        return signed + "." + b64url(self.key.sign(signed.encode()))

    def claims(self, origin, audience, now, exp):
        return {"iss": origin, "aud": audience, "sub": self.user_id, "userId": self.user_id, "nodeId": self.node_id,
                "jti": str(uuid.uuid4()), "iat": now, "exp": exp, "scopes": ["relay:turn"],
                "max_bandwidth": "10mbps", "max_bandwidth_bps": 10000000}

    def start_lease(self, origin, seconds):
        now = int(time.time())
        claims = self.claims(origin, "brivane-node", now, now + seconds)
        token = self.sign(claims)
        with self.lock:
            self.leases[token] = claims
        return token

    def renewal(self, origin, start, beat, script):
        now = int(time.time())
        claims = self.claims(origin, "brivane-node-lease", now, min(now + int(script["seconds"]), start["exp"]))
        instance = beat.get("instanceId", "")
        claims.update({"instanceId": "other-" + instance if script["mode"] == "foreign" else instance,
                       "externalIp": beat.get("externalIp", ""), "port": beat.get("port", 0),
                       "maxBps": beat.get("maxBps", 0), "peers": list(script["peers"]),
                       "turnSecret": script["secret"]})
        return self.sign(claims), claims["exp"]

    def heartbeat(self, handler, origin, body):
        auth = handler.headers.get("Authorization", "")
        token = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
        entry = {"at": time.time(), "answered": None, "exp": None}
        with self.lock:
            self.log.append(entry)
            start = self.leases.get(token)
            script = dict(self.script)
            try:
                beat = json.loads(body or b"{}")
            except ValueError:
                beat = {}
            self.beats.append(beat)
        if start is None:
            return handler.send_body(401, b"unknown lease", "text/plain")
        if handler.headers.get("Content-Type") != "application/json" or set(beat) != BEAT_MEMBERS:
            return handler.send_body(400, b"not a heartbeat", "text/plain")
        mode = script["mode"]
        if mode == "status":
            return handler.send_body(int(script["status"]), b"refused", "text/plain")
        if mode == "notjson":
            return handler.send_body(200, b"<html>lease</html>", "text/html")
        if mode == "nolease":
            return handler.send_body(200, compact({"renewal": None}), "application/json")
        if mode == "shape":
            return bodies.send(handler, script.get("shape"))
        if mode == "silent":
            time.sleep(float(script["delay"]))
        lease, exp = self.renewal(origin, start, beat, script)
        handler.send_body(200, compact({"lease": lease}), "application/json")
        with self.lock:
            entry.update(answered=time.time(), exp=exp)

    def credentials(self):
        with self.lock:
            secret = self.script["secret"]
        username = "%d:%s:demo" % (int(time.time()) + CREDENTIAL_SECONDS, self.node_id)
        mac = hmac.new(secret.encode(), username.encode(), hashlib.sha1).digest()
        return {"username": username, "password": base64.b64encode(mac).decode()}

    def handle(self, handler, method, path, body):
        """Answers the request and returns True when the path is one of ours."""
        origin = "https://" + (handler.headers.get("Host") or "")
        reply = lambda value: handler.send_body(200, compact(value), "application/json")
        if method == "GET" and path == "/api/relay/public-key":
            with self.lock:
                published = self.script.get("key", True)
            if not published:
                return handler.send_body(404, b"no relay here", "text/plain") or True
            if bodies.send(handler, published):
                return True
            return reply({"issuer": origin, "key": self.jwk()}) or True
        if method == "POST" and path == "/api/relay/heartbeat":
            return self.heartbeat(handler, origin, body) or True
        if not path.startswith("/__relay/"):
            return False
        try:
            value = json.loads(body) if body else {}
        except ValueError:
            value = None
        if not isinstance(value, dict):
            return handler.send_body(400, b"a JSON object, please", "text/plain") or True
        route = (method, path[len("/__relay/"):])
        if route == ("POST", "start-lease"):
            reply({"token": self.start_lease(origin, int(value.get("seconds", 3600)))})
        elif route == ("POST", "script"):
            with self.lock:
                self.script.update(value)
            handler.send_body(204, b"", "text/plain")
        elif route == ("GET", "beats"):
            with self.lock:
                reply({"count": len(self.beats), "last": self.beats[-1] if self.beats else None, "log": self.log})
        elif route == ("POST", "credentials"):
            reply(self.credentials())
        elif route == ("GET", "panel"):
            with self.lock:
                reply(self.panel)
        elif route == ("POST", "panel"):
            with self.lock:
                self.panel.update(value)
            handler.send_body(204, b"", "text/plain")
        else:
            handler.send_body(404, b"not found", "text/plain")
        return True
