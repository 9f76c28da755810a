"""Helpers for the call window's end-to-end tests: a window manager on the
test's X server, a main page that runs the steps a test writes, and reading
what a window shows."""
import json
import os
import subprocess
import time

from harness import Failure, check, start_window_manager, wait_until

CALL_TITLE = "Brivane · Vocal"


class Steps:
    """Steps for the driver page (pages/call.html), written where the local
    service serves them; each is run once and answered with a report."""

    def __init__(self, env):
        self.env = env
        self.steps = []

    def run(self, timeout=30, **step):
        step["id"] = len(self.steps) + 1
        self.steps.append(step)
        path = os.path.join(self.env.live_pages, "steps.json")
        with open(path + ".new", "w", encoding="utf-8") as f:
            json.dump(self.steps, f)
        os.replace(path + ".new", path)
        return self.env.wait_report(lambda r: r.get("page") == "call" and r.get("step") == step["id"], timeout,
                                    "step %r" % step)

    def invoke(self, command, **args):
        return self.run(invoke=command, args=args)


def windows_named(env, title):
    ids = env.xdotool("search", "--onlyvisible", "--name", "^" + title + "$").split()
    def named(w):
        lines = env.xprop("-id", w, "_NET_WM_NAME", "WM_NAME").splitlines()
        return any(line.endswith('"%s"' % title) for line in lines)
    return [w for w in ids if named(w)]


def geometry(env, window):
    """Client position and inner size."""
    out = env.xdotool("getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def stacking(env):
    """Managed windows from bottom to top, as decimal ids."""
    out = env.xprop("-root", "_NET_CLIENT_LIST_STACKING")
    if "#" not in out:
        return []
    return [str(int(w.strip(), 16)) for w in out.split("#", 1)[1].split(",") if w.strip()]


def wm_state(env, window):
    return env.xprop("-id", window, "_NET_WM_STATE")


def activate(env, window):
    env.xdotool("windowactivate", "--sync", window)
    wait_until(lambda: env.xdotool("getactivewindow") == window, 10, "window %s to be active" % window)


def keys(env, *names):
    env.xdotool("key", "--delay", "60", *names)


def shown_text(env, window):
    """The text a window's page shows, copied the way a user would."""
    activate(env, window)
    subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], env=env.env, timeout=10)
    keys(env, "ctrl+a", "ctrl+c")

    def copied():
        try:
            out = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=env.env, capture_output=True,
                                 text=True, timeout=5)
        except subprocess.TimeoutExpired:
            return None
        return out.stdout if out.returncode == 0 and out.stdout.strip() else None

    text = wait_until(copied, 10, "the copied text")
    # Leave nothing selected for later screenshots.
    keys(env, "Escape")
    return text


def pixel(path, x, y):
    out = subprocess.run(["convert", path, "-format", "%%[hex:p{%d,%d}]" % (x, y), "info:"], capture_output=True,
                         text=True, timeout=30)
    return out.stdout.strip().lower()[:6]


def colours(path, crop=None):
    """The colours of a picture, or of a part of it ("WxH+X+Y"), as hex."""
    args = ["convert", path] + (["-crop", crop, "+repage"] if crop else []) + ["-format", "%c", "histogram:info:-"]
    out = subprocess.run(args, capture_output=True, text=True, timeout=30).stdout
    return {line.split("#", 1)[1][:6].lower() for line in out.splitlines() if "#" in line}


def screenshot(env, window, path):
    # Give the page a frame or two to draw what it was just sent.
    time.sleep(0.5)
    subprocess.run(["import", "-window", window, path], env=env.env, check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path


def wait_gone(env, title, timeout=20):
    wait_until(lambda: not windows_named(env, title), timeout, "the %s window to close" % title)


def expect_absent(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            raise Failure(what)
        time.sleep(0.1)


__all__ = ["CALL_TITLE", "Steps", "start_window_manager", "windows_named", "geometry", "stacking", "wm_state",
           "activate", "keys", "shown_text", "pixel", "colours", "screenshot", "wait_gone", "expect_absent", "check"]
