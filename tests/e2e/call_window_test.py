"""The call window under a real window manager: built once above a normal
window without taking the keyboard focus, drawing the pushed call state in
its three themes, its buttons acting on the main page, and built again after
the user closed it. Screenshots are kept under <build>/screenshots/."""
import os
import subprocess
import time

import harness
from callwindow import (CALL_TITLE, Steps, activate, check, colours, expect_absent, geometry, keys, pixel,
                        screenshot, shown_text, stacking, start_window_manager, wait_gone, windows_named, wm_state)
from harness import wait_until

FALLBACK = "Ouvrez Brivane pour utiliser les commandes vocales."
BACKGROUNDS = {"dark": "12151b", "light": "f5f7fa", "midnight": "07090d"}
PANELS = {"dark": "1c222c", "light": "e7ecf2", "midnight": "141924"}
# What the engine draws a drop-down with when the page leaves it its own.
ENGINE_GREY = "343434"


def main_window(env):
    ids = windows_named(env, "Brivane")
    return ids[0] if ids else None


def action_events(env):
    return [r for r in env.reports() if r.get("page") == "call" and "event" in r]


def test(env):
    shots = os.path.join(env.build_dir, "screenshots")
    os.makedirs(shots, exist_ok=True)
    start_window_manager(env)
    app = env.launch()
    env.wait_report(lambda r: r.get("page") == "call" and r.get("ready"), what="the main page")
    main = wait_until(lambda: main_window(env), 20, "the main window")
    steps = Steps(env)

    # A normal window of another application has the keyboard.
    other = subprocess.Popen(["xmessage", "-geometry", "300x200+0+0", "jeu"], env=env.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env.procs.append(other)
    game = wait_until(lambda: windows_named(env, "xmessage"), 20, "another window")[0]
    activate(env, game)

    r = steps.invoke("desktop_overlay", enabled=True)
    check(r["ok"] and r["value"] is None, r)
    call = wait_until(lambda: windows_named(env, CALL_TITLE), 20, "the call window")
    check(len(call) == 1, "windows: %r" % call)
    call = call[0]
    time.sleep(1)
    check(env.xdotool("getactivewindow") == game, "the call window took the focus")
    check(env.xdotool("getwindowfocus") != call, "the call window has the keyboard")
    x, y, width, height = geometry(env, call)
    check((width, height) == (360, 340), (width, height))
    # The frame sits at 20, 40; the page inside it, below the title bar.
    check(20 <= x <= 40 and 40 <= y <= 90, (x, y))
    state = wm_state(env, call)
    check("_NET_WM_STATE_ABOVE" in state and "SKIP_TASKBAR" not in state, state)

    # Above the game even once the game is raised and active.
    env.xdotool("windowraise", game)
    activate(env, game)
    order = stacking(env)
    check(call in order and game in order and order.index(call) > order.index(game), order)

    r = steps.invoke("desktop_overlay", enabled=True)
    check(r["ok"], r)
    expect_absent(lambda: len(windows_named(env, CALL_TITLE)) > 1, 1, "a second call window was built")

    r = steps.invoke("desktop_overlay_state", state={
        "room": "Salon <i>général</i>", "ping": 0, "muted": True, "deafened": True,
        "speakers": ["<b>x</b>", "Ana"], "notice": "Bienvenue"})
    check(r["ok"], r)
    dark = screenshot(env, call, os.path.join(shots, "call-window-dark.png"))
    check(pixel(dark, 4, 4) == BACKGROUNDS["dark"], pixel(dark, 4, 4))
    text = shown_text(env, call)
    for expected in ("Salon <i>général</i>", "0 ms", "Casque coupé", "<b>x</b>", "Ana", "Bienvenue"):
        check(expected in text, "%r not shown in %r" % (expected, text))

    # A name that turns the text around and one that does not fit: each stays
    # in its row, and nothing is drawn in the margin beside the rows.
    r = steps.invoke("desktop_overlay_state", state={
        "room": "Salon \u202eesrever", "muted": False, "deafened": False,
        "speakers": ["\u202eAna (invité)", "W" * 200, "Bastien"], "notice": "\u202eavis 1, 2, 3"})
    check(r["ok"], r)
    # A click beside the text clears what the copy above selected.
    env.xdotool("mousemove", "--window", call, "5", "5", "click", "1")
    names = screenshot(env, call, os.path.join(shots, "call-window-names.png"))
    width = int(subprocess.run(["identify", "-format", "%w", names], capture_output=True, text=True,
                               timeout=30).stdout)
    margin = colours(names, "6x330+%d+0" % (width - 18))
    check(margin == {BACKGROUNDS["dark"]}, "drawn beside the rows: %r" % margin)
    text = shown_text(env, call)
    check("W" * 200 in text and "Bastien" in text, text)

    r = steps.invoke("desktop_overlay_state", state={
        "room": "", "muted": True, "deafened": False, "speakers": [], "notice": ""})
    check(r["ok"], r)
    text = shown_text(env, call)
    check("Aucun appel" in text and "Micro coupé" in text and "Bienvenue" not in text and " ms" not in text, text)

    # The buttons, in page order, from the keyboard.
    activate(env, call)
    for i, action in enumerate(("mute", "deafen", "hangup")):
        keys(env, "Tab", "Return")
        wait_until(lambda: len(action_events(env)) > i, 20, "the %s event" % action)
    events = action_events(env)
    check([e["event"] for e in events] == [{"action": a} for a in ("mute", "deafen", "hangup")], events)
    check(all(e["detailType"] == "object" for e in events), events)

    env.xdotool("windowminimize", "--sync", main)
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" in wm_state(env, main), 10, "the main window to be minimised")
    activate(env, call)
    keys(env, "Tab", "Return")
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in wm_state(env, main) and env.xdotool("getactivewindow") == main,
               20, "the main window to come back")
    check(len(action_events(env)) == 3, action_events(env))

    # The appearance: open the section, then the theme list and the check box.
    activate(env, call)
    keys(env, "Tab", "Return", "Tab")
    # The closed theme menu in the panel colour of each theme.
    menu = screenshot(env, call, os.path.join(shots, "call-window-menu-dark.png"))
    check(ENGINE_GREY not in colours(menu) and PANELS["dark"] in colours(menu), "dark menu")
    for theme in ("light", "midnight"):
        keys(env, "Down")
        path = screenshot(env, call, os.path.join(shots, "call-window-%s.png" % theme))
        check(pixel(path, 4, 4) == BACKGROUNDS[theme], (theme, pixel(path, 4, 4)))
        check(ENGINE_GREY not in colours(path) and PANELS[theme] in colours(path), "%s menu" % theme)
    keys(env, "Tab", "space")
    compact = screenshot(env, call, os.path.join(shots, "call-window-compact.png"))
    midnight = os.path.join(shots, "call-window-midnight.png")
    check(pixel(compact, 4, 4) == BACKGROUNDS["midnight"], pixel(compact, 4, 4))
    check(open(compact, "rb").read() != open(midnight, "rb").read(), "the compact format changed nothing")

    # Closed by the user, built again on request, with the stored appearance.
    env.request_close(call)
    wait_gone(env, CALL_TITLE)
    check(app.poll() is None, "closing the call window ended the companion")
    r = steps.invoke("desktop_overlay", enabled=True)
    check(r["ok"], r)
    call = wait_until(lambda: windows_named(env, CALL_TITLE), 20, "the call window again")[0]
    again = screenshot(env, call, os.path.join(shots, "call-window-reopened.png"))
    check(pixel(again, 4, 4) == BACKGROUNDS["midnight"], pixel(again, 4, 4))

    r = steps.invoke("desktop_overlay", enabled=False)
    check(r["ok"], r)
    wait_gone(env, CALL_TITLE)
    r = steps.invoke("desktop_overlay", enabled=True)
    check(r["ok"], r)
    call = wait_until(lambda: windows_named(env, CALL_TITLE), 20, "the call window shown again")[0]
    time.sleep(0.5)
    check(env.xdotool("getactivewindow") != call, "showing the call window again took the focus")

    # With the main window elsewhere, a button shows the fallback notice.
    steps.run(navigate="https://accounts.brivane.localhost/pages/other.html")
    env.wait_report(lambda r: r.get("page") == "other", what="the page on another origin")
    activate(env, call)
    keys(env, "Tab", "Return")
    wait_until(lambda: FALLBACK in shown_text(env, call), 20, "the fallback notice")
    check(len(action_events(env)) == 3, action_events(env))
    check(app.poll() is None, "the companion ended early")


if __name__ == "__main__":
    harness.main(test, root_page="call.html")
