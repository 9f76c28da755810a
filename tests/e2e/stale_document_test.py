"""A document that has been replaced in the main window speaks for it no
more: a popup that kept its bridge gets the guard's sentence."""
import harness
from harness import REFUSED, check


def test(env):
    app = env.launch()
    env.wait_report(lambda r: r.get("page") == "stale-next", what="the main window's next document")
    r = env.wait_report(lambda r: r.get("page") == "stale-popup", what="the popup's call")
    check(r["replaced"] == {"ok": False, "error": REFUSED}, r)
    check(app.poll() is None, "the companion ended")


if __name__ == "__main__":
    harness.main(test, root_page="stale.html")
