"""The page turns the wrist panel on (the stand-in VR runtime in place of the
real client library); closing the main window hides the panel and closes
the runtime connection, then the process ends with status 0."""
import os

import harness
from harness import check, wait_until


def record(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def test(env):
    calls = os.path.join(env.tmp, "vr-record.txt")
    env.env["LD_LIBRARY_PATH"] = os.path.join(env.build_dir, "tests", "vr", "runtime")
    env.env["BRIVANE_STANDIN_RECORD"] = calls
    app = env.launch()
    r = env.wait_report(lambda r: r.get("page") == "vr", what="the panel's start")
    check(r["on"] == {"ok": True, "value": None}, "the panel did not start: %r" % (r["on"],))
    wait_until(lambda: "ShowOverlay" in record(calls), 20, "the panel to be shown")

    env.request_close(wait_until(env.main_window, 20, "the main window"))
    app.wait(timeout=30)
    check(app.returncode == 0, "close ended with %r" % app.returncode)
    lines = record(calls)
    check(lines[:1] == ["init 2"] and lines[-2:] == ["HideOverlay", "shutdown"], "the runtime saw %r" % lines[-6:])


if __name__ == "__main__":
    harness.main(test, root_page="vr.html")
