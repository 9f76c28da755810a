"""Showing the call window again leaves the keyboard where it is: after the
player clicked in it once and went back to another window, ten rounds of
desktop_overlay(false) then desktop_overlay(true) never take the focus from
that window, and the call window comes back above it each time."""
import subprocess
import time

import harness
from callwindow import CALL_TITLE, Steps, activate, stacking, start_window_manager, wait_gone, windows_named
from harness import check, wait_until


def test(env):
    start_window_manager(env)
    app = env.launch()
    env.wait_report(lambda r: r.get("page") == "call" and r.get("ready"), what="the main page")
    steps = Steps(env)
    r = steps.invoke("desktop_overlay", enabled=True)
    check(r["ok"], r)
    call = wait_until(lambda: windows_named(env, CALL_TITLE), 20, "the call window")[0]

    # The player clicks in the call window (on its heading, not a button).
    activate(env, call)
    env.xdotool("mousemove", "--window", call, "60", "70", "click", "1")
    time.sleep(0.5)

    other = subprocess.Popen(["xmessage", "-geometry", "300x200+0+0", "jeu"], env=env.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env.procs.append(other)
    game = wait_until(lambda: windows_named(env, "xmessage"), 20, "another window")[0]
    activate(env, game)
    focus = env.xdotool("getwindowfocus")

    for i in range(10):
        r = steps.invoke("desktop_overlay", enabled=False)
        check(r["ok"], (i, r))
        wait_gone(env, CALL_TITLE)
        r = steps.invoke("desktop_overlay", enabled=True)
        check(r["ok"], (i, r))
        call = wait_until(lambda: windows_named(env, CALL_TITLE), 20, "the call window shown again")[0]
        # Give the window manager time to hand the focus over, were it to.
        time.sleep(0.4)
        check(env.xdotool("getwindowfocus") == focus, "round %d: the call window took the keyboard" % i)
        check(env.xdotool("getactivewindow") == game, "round %d: another window is active" % i)
        order = stacking(env)
        check(call in order and game in order and order.index(call) > order.index(game),
              "round %d: the call window is below: %r" % (i, order))
    check(app.poll() is None, "the companion ended")


if __name__ == "__main__":
    harness.main(test, root_page="call.html")
