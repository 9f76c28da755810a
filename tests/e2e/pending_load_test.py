"""While a navigation of the main window is pending, its page is not heard;
when the navigation goes nowhere (the service answers No Content), the page
that stayed is heard again."""
import harness
from harness import REFUSED, check


def test(env):
    app = env.launch()
    r = env.wait_report(lambda r: r.get("page") == "nocontent", what="the page's three calls")
    check(r["before"] == {"ok": True}, r)
    check(r["during"] == {"ok": False, "error": REFUSED}, r)
    check(r["after"] == {"ok": True}, r)
    check(app.poll() is None, "the companion ended")


if __name__ == "__main__":
    harness.main(test, root_page="nocontent.html")
