"""One instance per user: a second launch hands over and brings the first
one's window to the front; closing the main window ends the process with
status 0; a start that cannot open a display is a fatal error."""
import subprocess

import harness
from harness import check, wait_until


def test(env):
    first = env.launch()
    env.wait_report(lambda r: r.get("page") == "home", what="the main page")
    win = wait_until(env.main_window, 20, "the main window")

    # Another client takes the focus, then the companion is launched again
    # with arguments it does not know.
    other = subprocess.Popen(["xmessage", "-geometry", "+0+0", "autre"], env=env.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env.procs.append(other)
    other_win = wait_until(lambda: env.xdotool("search", "--name", "^xmessage$").split(), 20, "another window")[0]
    env.xdotool("windowfocus", "--sync", other_win)
    check(env.xdotool("getwindowfocus") == other_win, "the other window did not take the focus")

    second = env.launch("--unknown-option", "some", "arguments")
    out, err = second.communicate(timeout=30)
    check(second.returncode == 0, "second launch ended with %r: %s" % (second.returncode, err))
    wait_until(lambda: env.xdotool("getwindowfocus") == win, 20, "the main window to take the focus")
    check(len(env.xdotool("search", "--onlyvisible", "--name", "^Brivane$").split()) == 1, "a second main window was opened")
    check(first.poll() is None, "the first instance ended")

    # A close request from the window manager ends the application.
    env.request_close(win)
    first.wait(timeout=30)
    check(first.returncode == 0, "close ended with %r" % first.returncode)

    # No display: a fatal start with its sentence on stderr.
    bare = dict(env.env)
    bare.pop("DISPLAY")
    p = subprocess.run([env.binary], env=bare, capture_output=True, text=True, timeout=30)
    check(p.returncode != 0 and p.stderr.startswith("Brivane could not start"), (p.returncode, p.stderr))


if __name__ == "__main__":
    harness.main(test, root_page="home.html")
