"""window.close() in the main page ends the process with status 0, as when
the user closes the window, and a later launch shows a window again."""
import harness
from harness import check, wait_until


def test(env):
    first = env.launch()
    env.wait_report(lambda r: r.get("page") == "closer" and r["first"], what="the main page")
    first.wait(timeout=30)
    check(first.returncode == 0, "window.close() ended with %r" % first.returncode)

    second = env.launch()
    env.wait_report(lambda r: r.get("page") == "closer" and not r["first"], what="the main page again")
    wait_until(env.main_window, 20, "a visible main window")
    check(second.poll() is None, "the second launch ended")


if __name__ == "__main__":
    harness.main(test, root_page="closer.html")
