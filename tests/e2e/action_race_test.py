"""The call window's "Micro" button pressed about 80 times a second while
the main window goes, round after round, from the service page to a sign-in
page that answers late and keeps loading once committed: no action ever
reaches a document other than a service page."""
import os
import subprocess
import time

import harness
from callwindow import CALL_TITLE, activate, keys, shown_text, start_window_manager, windows_named
from harness import Failure, check, wait_until

ROUNDS = 40


def test(env):
    start_window_manager(env)
    app = env.launch()
    ready = env.wait_report(lambda r: r.get("page") == "action-race-ready", what="the call window")
    check(ready["answer"] == "ok", ready)
    call = wait_until(lambda: windows_named(env, CALL_TITLE), 20, "the call window")[0]
    # Its page must be there before Tab can reach the first button, "Micro";
    # a copy taken before it is there finds nothing, so copy again.
    def page_shown():
        try:
            return "Micro" in shown_text(env, call)
        except Failure:
            return False

    wait_until(page_shown, 40, "the call window's page")
    activate(env, call)
    keys(env, "Tab")
    with open(os.path.join(env.live_pages, "go.json"), "w") as f:
        f.write("{}")

    def rounds_done():
        return len({r["run"] for r in env.reports() if r.get("page") == "action-race-service"})

    # A round takes about a second on a quiet machine and several on a busy
    # one: what fails is a round that never comes, not a slow run.
    done, progress_at = 0, time.monotonic()
    while done < ROUNDS:
        if rounds_done() > done:
            done, progress_at = rounds_done(), time.monotonic()
        check(time.monotonic() - progress_at < 45, "no round for 45 s after %d rounds" % done)
        check(app.poll() is None, "the companion ended")
        # Space on the focused button, 12 ms apart: about 80 presses a second.
        subprocess.run(["xdotool", "key", "--delay", "12", "--repeat", "100", "space"], env=env.env, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)

    reports = env.reports()
    leaks = [r for r in reports if r.get("page") == "action-race-leak"]
    events = [r for r in reports if r.get("page") == "action-race-event"]
    rounds = {r["run"] for r in reports if r.get("page") == "action-race-service"}
    check(not leaks, "actions reached the sign-in page: %r" % leaks[:5])
    check(rounds >= set(range(ROUNDS)), sorted(rounds))
    check(all(e["detail"] == {"action": "mute"} for e in events), events[:5])
    # The presses did reach the service pages, in most rounds.
    check(len({e["run"] for e in events}) >= ROUNDS // 2, "events in rounds %r" % sorted({e["run"] for e in events}))
    check(app.poll() is None, "the companion ended")


if __name__ == "__main__":
    # Bounded by the rounds' progress; the harness's limit only stops a hang.
    harness.main(test, root_page="action-race.html", limit=400)
