"""Presence with the real companion: the demo page pairs with a real click,
the local service's bridge receives a report every cycle with the headers
the bridge expects, and unpairing sends the final report."""
import json
import os

import harness
from harness import check, wait_until

CYCLE = 15  # the shipped wait between cycles
FINAL = {"activity": None, "detected": []}


def bridge_requests(env, token):
    return [r for r in env.reports() if r.get("service") == "presence" and r.get("token") == token]


def check_headers(entry, token):
    headers = entry["headers"]
    check(headers.get("user-agent") == "BrivanePresence/1.3.0", entry)
    check(headers.get("authorization") == "Bearer " + token, entry)
    if entry["method"] == "PUT":
        check(headers.get("content-type") == "application/json", entry)


def click(env, window, where):
    env.xdotool("mousemove", "--window", window, str(where["x"]), str(where["y"]), "click", "1")


def test(env):
    os.makedirs(os.path.dirname(env.prefs))
    with open(env.prefs, "w", encoding="utf-8") as f:
        json.dump({"presence": True}, f)

    app = env.launch()
    ready = env.wait_report(lambda r: r.get("page") == "demo-presence" and r.get("kind") == "ready",
                            what="the demo page's pairing control")
    token = ready["token"]
    for button in ("pair", "unpair"):
        check(0 < ready[button]["x"] < 1200 and 0 < ready[button]["y"] < 800, "%s is off screen: %r" % (button, ready))
    window = wait_until(lambda: env.xdotool("search", "--onlyvisible", "--name", "^Brivane").split(), 20,
                        "the main window")[0]

    click(env, window, ready["pair"])
    paired = env.wait_report(lambda r: r.get("page") == "demo-presence" and r.get("action") == "pair",
                             what="the pairing")
    check(paired["ok"], paired)

    # Two cycles, one wait apart, each a configuration request and a report.
    wait_until(lambda: len([e for e in bridge_requests(env, token) if e["method"] == "PUT"]) >= 2, CYCLE + 15,
               "two reports")
    seen = bridge_requests(env, token)
    check([e["method"] for e in seen[:4]] == ["GET", "PUT", "GET", "PUT"], [e["method"] for e in seen])
    for entry in seen:
        check_headers(entry, token)
        check(entry["path"] == "/api/v1/presence/bridge", entry)
    check(seen[2]["at"] - seen[1]["at"] >= CYCLE - 0.5, "the second cycle came early: %r" % seen)
    check(isinstance(seen[1]["body"], dict) and sorted(seen[1]["body"]) == ["activity", "detected"], seen[1])
    check(seen[1]["raw"].startswith('{"activity":'), seen[1])

    before = len(bridge_requests(env, token))
    click(env, window, ready["unpair"])
    unpaired = env.wait_report(lambda r: r.get("page") == "demo-presence" and r.get("action") == "unpair",
                               what="the unpairing")
    check(unpaired["ok"], unpaired)
    # The loop sees the unpairing at its next check, after at most one wait.
    last = wait_until(lambda: [e for e in bridge_requests(env, token)[before:]
                               if e["method"] == "PUT" and e["body"] == FINAL], CYCLE + 10, "the final report")
    check_headers(last[0], token)
    check(app.poll() is None, "the companion ended early")


if __name__ == "__main__":
    harness.main(test, root_page="demo.html")
