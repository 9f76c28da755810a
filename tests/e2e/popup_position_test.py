"""A sign-in popup opens where its page asked, at 520 x 720."""
import harness
from harness import check, wait_until

TITLE = "Connexion · Brivane"


def test(env):
    app = env.launch()
    r = env.wait_report(lambda r: r.get("page") == "popup", what="the opening page")
    check(r["opened"], r)
    env.wait_report(lambda r: r.get("page") == "signin", what="the sign-in page")
    win = wait_until(lambda: env.xdotool("search", "--onlyvisible", "--name", "^%s$" % TITLE).split(), 20,
                     "the sign-in window")[0]

    def geometry():
        out = env.xdotool("getwindowgeometry", "--shell", win)
        return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    want = {"X": "50", "Y": "60", "WIDTH": "520", "HEIGHT": "720"}
    try:
        wait_until(lambda: all(geometry().get(k) == v for k, v in want.items()), 5, "the requested geometry")
    except harness.Failure:
        check(False, geometry())
    check(app.poll() is None, "the companion ended")


if __name__ == "__main__":
    harness.main(test, root_page="popup.html")
