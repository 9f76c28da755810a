"""Global shortcuts of the real companion under Xvfb: nothing grabbed with no
preferences file, all or none of the three registered when another client
holds one, and presses turned into page events while another window has the
keyboard focus; a saved record arms them again at the next start. Then, under
a window manager, a held push-to-talk costs a game's window one grab-mode
focus pair and none of its keys, and the letters follow a change of layout
while the shortcuts are on."""
import json
import os
import subprocess
import threading
import time

import harness
from harness import check, start_window_manager, wait_until

PTT, MUTE, DEAFEN = "ctrl+shift+space", "ctrl+shift+m", "ctrl+shift+d"
TAKEN = "Ce raccourci est déjà utilisé par une autre application."
DEFAULTS = {"presence": False, "vrDetection": False, "autoVrAudio": False, "shortcuts": False,
            "ptt": "Control+Shift+Space", "mute": "Control+Shift+KeyM", "deafen": "Control+Shift+KeyD"}
ARMED = dict(DEFAULTS, shortcuts=True)


def xgrab(env):
    return os.path.join(env.build_dir, "tests", "e2e", "xgrab_hold")


def read_grabs(lines, combos):
    """Maps each combination to "grabbed" or "taken" from the helper's lines."""
    seen = {}
    for line in lines:
        word, _, combo = line.strip().partition(" ")
        if word in ("grabbed", "taken"):
            seen[combo] = word
    check(set(seen) == set(combos), "the grab helper answered %r" % lines)
    return seen


def try_grabs(env, *combos):
    """Whether another client can take each combination right now (it lets go at once)."""
    p = subprocess.run([xgrab(env), *combos], env=env.env, capture_output=True, text=True, timeout=20)
    check(p.returncode == 0, "grab helper failed: %s" % p.stderr)
    return read_grabs(p.stdout.splitlines(), combos)


def hold_grabs(env, *combos):
    """Another client that keeps the combinations until its stdin closes."""
    p = subprocess.Popen([xgrab(env), "--hold", "120", *combos], env=env.env, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    env.procs.append(p)
    lines = []
    while len(lines) < len(combos) + 1:  # bounded by the harness alarm and the helper's own limit
        line = p.stdout.readline()
        check(line, "the grab helper ended early: %r" % lines)
        lines.append(line)
    check(lines[-1].strip() == "ready", lines)
    return p, read_grabs(lines, combos)


def release(proc):
    proc.stdin.close()
    proc.wait(timeout=20)


def grabs_become(env, combos, expected, what):
    # A client's grabs end when the server has seen its connection close,
    # which may lag behind the process's exit.
    wait_until(lambda: try_grabs(env, *combos) == {c: expected for c in combos}, 20, what)


class Page:
    """Reports of one load of the test page (earlier loads are skipped)."""

    def __init__(self, env):
        self.env = env
        self.since = len(env.reports())

    def wait(self, predicate, what):
        def found():
            for r in self.env.reports()[self.since:]:
                if r.get("page") == "shortcuts" and predicate(r):
                    return r
            return None
        return wait_until(found, 30, what)

    def loaded(self):
        return self.wait(lambda r: r["kind"] == "load", "the shortcuts page")

    def configure(self, window, step):
        # A real click: the pointer is warped into the main window and pressed.
        self.env.xdotool("mousemove", "--window", window, "300", "300", "click", "1")
        return self.wait(lambda r: r["kind"] == "configure" and r["step"] == step, "configure step %d" % step)

    def events_up_to_count(self, count):
        """The page's whole event log once it holds at least `count` events."""
        if count == 0:
            logs = [r["events"] for r in self.env.reports()[self.since:]
                    if r.get("page") == "shortcuts" and r["kind"] == "events"]
            return logs[-1] if logs else []
        r = self.wait(lambda r: r["kind"] == "events" and len(r["events"]) >= count, "%d events" % count)
        return r["events"]

    def events_up_to(self, last):
        """The page's whole event log once it holds `last`."""
        r = self.wait(lambda r: r["kind"] == "events" and last in r["events"], "the event %r" % last)
        return r["events"]


def focus_elsewhere(env):
    other = subprocess.Popen(["xmessage", "-geometry", "+1300+900", "autre"], env=env.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env.procs.append(other)
    win = wait_until(lambda: env.xdotool("search", "--name", "^xmessage$").split(), 20, "another window")[0]
    give_focus(env, win)
    return win


def give_focus(env, win):
    env.xdotool("windowfocus", "--sync", win)
    check(env.xdotool("getwindowfocus") == win, "the other window did not take the focus")


def hold_keys(env, keys, seconds):
    env.xdotool("keydown", keys)
    time.sleep(seconds)
    env.xdotool("keyup", keys)


class Game:
    """A window of another client that logs the focus changes and key events reaching it."""

    def __init__(self, env):
        self.proc = subprocess.Popen([os.path.join(env.build_dir, "tests", "e2e", "xfocus_log"), "200"], env=env.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
        env.procs.append(self.proc)
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        wait_until(lambda: "ready" in self.since(0), 20, "the game window")
        self.win = wait_until(lambda: env.xdotool("search", "--name", "^jeu$").split(), 20, "the game window")[0]

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.strip())

    def mark(self):
        with self.lock:
            return len(self.lines)

    def since(self, mark):
        with self.lock:
            return self.lines[mark:]


def set_layout(env, layout):
    subprocess.run(["setxkbmap", layout], env=env.env, check=True, timeout=20)
    # The companion grabs again once it has read the new map: another client
    # then finds the key that types m taken.
    grabs_become(env, [MUTE], "taken", "the mute grab to follow the %s layout" % layout)


def held_push_to_talk(env, page, game, layout):
    """Holds push-to-talk for two seconds with a key typed meanwhile, then presses mute; checks what the
    page and the game's window got."""
    events_before = len(page.events_up_to_count(0))
    give_focus(env, game.win)
    time.sleep(0.2)  # the focus change's own events
    mark = game.mark()
    env.xdotool("keydown", PTT)
    time.sleep(1.0)
    env.xdotool("key", "e")
    time.sleep(1.0)
    env.xdotool("keyup", "space", "keyup", "shift", "keyup", "ctrl")
    # The mute press closes the sequence; under this layout it is the key marked M.
    hold_keys(env, MUTE, 0.1)
    events = page.events_up_to_count(events_before + 3)[events_before:]
    check(events == [{"action": "ptt", "pressed": True}, {"action": "ptt", "pressed": False},
                     {"action": "mute", "pressed": True}], "%s: events %r" % (layout, events))
    wait_until(lambda: game.since(mark).count("focus in ungrab") >= 2, 20, "the game's focus back")
    seen = game.since(mark)
    # One grab-mode pair for each press, nothing else.
    focus = [l for l in seen if l.startswith("focus")]
    check(focus == ["focus out grab", "focus in ungrab"] * 2, "%s: the game saw %r" % (layout, seen))
    check(not [l for l in seen if l.endswith((" space", " m"))], "%s: a combination's key reached the game: %r"
          % (layout, seen))
    ptt_part = seen[:seen.index("focus in ungrab") + 1]
    check("key press e" in ptt_part and "key release e" in ptt_part, "%s: the typed key was lost: %r" % (layout, seen))


def test(env):
    # No preferences file: every switch off and nothing grabbed.
    page = Page(env)
    app = env.launch()
    r = page.loaded()
    check(r["prefs"] == {"ok": True, "value": DEFAULTS}, r)
    check(list(r["prefs"]["value"]) == list(DEFAULTS), "keys out of order: %r" % r)
    win = wait_until(env.main_window, 20, "the main window")
    check(try_grabs(env, PTT, MUTE, DEAFEN) == {PTT: "grabbed", MUTE: "grabbed", DEAFEN: "grabbed"},
          "the companion grabbed a combination with shortcuts off")
    other = focus_elsewhere(env)
    # Off: a press reaches the focused window, not the page (the log below starts empty).
    hold_keys(env, "ctrl+shift+space", 0.2)

    # Another client holds deafen: turning the shortcuts on fails and leaves
    # ptt and mute free too; nothing is saved.
    holder, held = hold_grabs(env, DEAFEN)
    check(held == {DEAFEN: "grabbed"}, held)
    r = page.configure(win, 1)
    check(r["configure"] == {"ok": False, "error": TAKEN}, r)
    check(r["after"] == {"ok": True, "value": DEFAULTS}, r)
    check(try_grabs(env, PTT, MUTE) == {PTT: "grabbed", MUTE: "grabbed"},
          "a combination stayed registered after the failure")
    check(not os.path.exists(env.prefs), "a failed configure wrote the preferences file")
    release(holder)
    grabs_become(env, [DEAFEN], "grabbed", "the other client to let go of deafen")

    # Free again: all three registered and saved.
    r = page.configure(win, 2)
    check(r["configure"] == {"ok": True, "value": ARMED}, r)
    check(r["after"] == {"ok": True, "value": ARMED}, r)
    with open(env.prefs, encoding="utf-8") as f:
        check(f.read() == json.dumps(ARMED, separators=(",", ":")), "preferences file")
    check(try_grabs(env, PTT, MUTE, DEAFEN) == {PTT: "taken", MUTE: "taken", DEAFEN: "taken"},
          "the companion does not hold all three combinations")

    # Presses while another window has the focus. Held keys repeat on the
    # server; only one press and, for push-to-talk alone, one release count.
    # The deafen press closes the sequence: events come in order, so any
    # extra one would sit before it.
    check(env.xdotool("getwindowfocus") == other, "the other window lost the focus")
    hold_keys(env, "ctrl+shift+space", 1.0)
    hold_keys(env, "ctrl+shift+m", 1.0)
    hold_keys(env, "ctrl+shift+d", 0.2)
    events = page.events_up_to({"action": "deafen", "pressed": True})
    check(events == [{"action": "ptt", "pressed": True}, {"action": "ptt", "pressed": False},
                     {"action": "mute", "pressed": True}, {"action": "deafen", "pressed": True}],
          "events: %r" % events)

    # The saved record arms the shortcuts at the next start.
    app.terminate()
    app.wait(timeout=30)
    grabs_become(env, [PTT, MUTE, DEAFEN], "grabbed", "the ended companion's grabs to go")
    page = Page(env)
    env.launch()
    r = page.loaded()
    check(r["prefs"] == {"ok": True, "value": ARMED}, r)
    check(try_grabs(env, PTT, MUTE, DEAFEN) == {PTT: "taken", MUTE: "taken", DEAFEN: "taken"},
          "the saved shortcuts were not armed at start")
    give_focus(env, other)
    hold_keys(env, "ctrl+shift+space", 0.2)
    events = page.events_up_to({"action": "ptt", "pressed": False})
    check(events == [{"action": "ptt", "pressed": True}, {"action": "ptt", "pressed": False}], "events: %r" % events)

    # A game's window under a window manager, through a layout change and back.
    start_window_manager(env)
    game = Game(env)
    for i, layout in enumerate(("us", "fr", "us")):
        if i:
            set_layout(env, layout)
        held_push_to_talk(env, page, game, layout)


if __name__ == "__main__":
    harness.main(test, root_page="shortcuts.html")
