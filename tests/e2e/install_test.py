"""An installed tree works wherever it is put: `cmake --install` into a
scratch prefix, the copy of the executable there starts, its web processes
load the extension from that tree, not from the build tree, the page gets its marker, and the window's class is the application
identifier that the desktop entry names."""
import glob
import os
import subprocess

import harness
from harness import check, wait_until

IDENTIFIER = "lol.brivane.app"
EXTENSION = "libbrivane-webext.so"


def processes_mapping(path):
    """Pids of the processes that have `path` mapped."""
    pids = []
    for maps in glob.glob("/proc/[0-9]*/maps"):
        try:
            with open(maps, encoding="utf-8", errors="replace") as f:
                if any(line.rstrip("\n").endswith(" " + path) for line in f):
                    pids.append(int(maps.split("/")[2]))
        except OSError:
            pass
    return pids


def main_window(env, app):
    # By process too: the window must be this companion's, whatever else
    # shows a window of that title.
    ids = env.xdotool("search", "--all", "--onlyvisible", "--pid", str(app.pid), "--name", "^Brivane$").split()
    return ids[0] if ids else None


def wm_class(env, win):
    out = env.xprop("-id", win, "WM_CLASS")
    return [part.strip().strip('"') for part in out.partition("=")[2].split(",")]


def check_started_from(env, root):
    """Starts env.binary and checks its window and where its extension came from."""
    extensions = glob.glob(os.path.join(root, "**", EXTENSION), recursive=True)
    check(len(extensions) == 1, "one extension in the tree: %r" % extensions)
    app = env.launch()
    win = wait_until(lambda: main_window(env, app), 30, "the main window")
    check(wm_class(env, win) == [IDENTIFIER, IDENTIFIER], "window class %r" % wm_class(env, win))
    wait_until(lambda: processes_mapping(os.path.realpath(extensions[0])), 30,
               "a web process with the extension of " + root)
    check(app.poll() is None, "the companion ended")
    return app


def test(env):
    root = os.path.join(env.tmp, "installed")
    subprocess.run(["cmake", "--install", env.build_dir, "--prefix", root], check=True, timeout=120,
                   stdout=subprocess.DEVNULL)
    env.binary = os.path.join(root, "bin", "brivane")
    check_started_from(env, root)
    r = env.wait_report(lambda r: r.get("page") == "home", what="the main page")
    check(r.get("marker") == "object", "the page marker is missing: %r" % r)
    for entry in ("share/applications/%s.desktop" % IDENTIFIER, "share/metainfo/%s.metainfo.xml" % IDENTIFIER,
                  "share/icons/hicolor/128x128/apps/%s.png" % IDENTIFIER):
        check(os.path.isfile(os.path.join(root, entry)), "not installed: " + entry)

if __name__ == "__main__":
    harness.main(test, root_page="home.html")
