"""The shell on its own: embedded pages carry their content policy (a script
allowed by its hash, an inline style by a fresh nonce, nothing from other
origins), and shell events reach the pages that listen, until they stop."""
import json
import os
import subprocess
import threading

import harness
from harness import REFUSED, check


def run_page(env, url, page, timeout=40):
    argv = [os.path.join(env.build_dir, "shell_harness"), url,
            os.path.join(env.build_dir, "devcert", "cert.pem"), "other.brivane.localhost"]
    p = subprocess.Popen(argv, env=env.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    env.procs.append(p)
    found = {}

    def read():
        for line in p.stdout:
            r = json.loads(line)
            if r.get("page") == page:
                found["r"] = r
                return

    t = threading.Thread(target=read, daemon=True)
    t.start()
    t.join(timeout)
    p.terminate()
    p.wait(timeout=10)
    check("r" in found, "no report from " + page)
    return found["r"]


def test(env):
    r = run_page(env, "brivane://localhost/csp-check.html", "csp")["result"]
    check(r["hashed"] == 2, r)            # by 'self', and inline by its hash
    check(r["unhashed"] == 0 and r["remoteScript"] == 0, r)
    check(r["nonceStyle"] == "rgb(1, 2, 3)", r)
    check(r["plainStyle"] != "rgb(4, 5, 6)", r)  # with a nonce, 'unsafe-inline' no longer applies
    check(r["dataImage"] == 1 and r["remoteImage"] == 0, r)
    check(r["fetch"] == "blocked", r)
    check(len(r["nonceAttr"]) >= 16 and "__" not in r["nonceAttr"], r)
    blocked = " ".join(r["violations"])
    for directive in ("script-src", "img-src", "connect-src"):
        check(directive in blocked, "no %s violation: %r" % (directive, r["violations"]))

    e = run_page(env, "brivane://localhost/events.html", "events")
    check([x["payload"] for x in e["seen"]] == [{"n": 1, "text": "é"}], e)
    check(all(x["event"] == "brivane:test" for x in e["seen"]), e)
    f = e["frame"]
    check(f and f["listen"] == REFUSED and f["invoke"] == REFUSED, e)


if __name__ == "__main__":
    harness.main(test, root_page="home.html")
