"""A page on a sign-in host of the main window calls a command on every tick
while it sends the window to a slow service page, directly and through a
redirect: not one call gets through, and the preferences file is never
written."""
import os

import harness
from harness import check


def test(env):
    app = env.launch()
    runs = 20
    env.wait_report(lambda r: r.get("page") == "landed" and r.get("run") == runs - 1, timeout=120,
                    what="the last run")
    reports = env.reports()
    races = [r for r in reports if r.get("page") == "race"]
    landed = [r for r in reports if r.get("page") == "landed"]
    check(len(races) == runs and len(landed) == runs, (len(races), len(landed)))
    for r in races:
        check(r["accepted"] == 0 and r["other"] == "" and r["refused"] > 0, r)
    for r in landed:
        check(r["origin"] == "https://brivane.localhost" and r["info"]["ok"], r)
    check(not any(r.get("page") == "race-accepted" for r in reports), "a call got through")
    check(not os.path.exists(env.prefs), "the preferences file was written")
    check(app.poll() is None, "the companion ended")


if __name__ == "__main__":
    harness.main(test, root_page="race-start.html")
