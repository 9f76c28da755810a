"""The main window stays on the allowed hosts; sign-in popups get windows of
their own that can call nothing; links meant for a new window go to the
desktop's default browser."""
import os
import time

import harness
from harness import REFUSED, check, wait_until

TITLE = "Connexion · Brivane"


def install_standin_browser(env):
    opened = os.path.join(env.tmp, "opened.txt")
    script = os.path.join(env.tmp, "standin-browser")
    with open(script, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % opened)
    os.chmod(script, 0o755)
    apps = os.path.join(env.env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps)
    schemes = ["http", "https", "mailto", "tel"]
    with open(os.path.join(apps, "standin-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Stand-in browser\nNoDisplay=true\n"
                "Exec=%s %%u\nMimeType=%s\n" % (script, "".join("x-scheme-handler/%s;" % s for s in schemes)))
    with open(os.path.join(env.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join("x-scheme-handler/%s=standin-browser.desktop\n" % s
                                                     for s in schemes))
    return opened


def sign_in_windows(env):
    return env.xdotool("search", "--onlyvisible", "--name", "^%s$" % TITLE).split()


def role(env, win):
    out = env.xprop("-id", win, "WM_WINDOW_ROLE")
    return out.split("=", 1)[1].strip().strip('"') if "=" in out else ""


def geometry(env, win):
    out = env.xdotool("getwindowgeometry", "--shell", win)
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def test(env):
    opened = install_standin_browser(env)
    app = env.launch()
    r = env.wait_report(lambda r: r.get("page") == "nav", what="the navigation page")
    o = r["opened"]
    check(all(o[k] for k in ("p1", "p2", "p3", "p4", "p5", "p6", "p7")), o)
    check(not o["refused"] and not o["refusedHttp"], o)
    check(r["stayed"] and r["stayedAfterBlank"], r)
    pongs = sorted(m["n"] for m in r["messages"] if m.get("kind") == "pong")
    hellos = sorted(m["n"] for m in r["messages"] if m.get("kind") == "hello")
    check(pongs == ["1", "2"] and hellos == ["1", "2"], r["messages"])

    for n in ("1", "2", "5", "6", "7"):
        s = env.wait_report(lambda x, n=n: x.get("page") == "signin" and x.get("n") == n, what="sign-in page " + n)
        check(s["hasOpener"], s)
        check(not s["info"]["ok"] and s["info"]["error"] == REFUSED, s)
        origin = "https://brivane.localhost" if n == "6" else "https://accounts.brivane.localhost"
        check(s["origin"] == origin, s)
        check(s["marker"] == "undefined", s)  # sign-in windows are not the companion's page
    after = env.wait_report(lambda x: x.get("page") == "signin-after-redirect", what="the redirect")
    check(after["stayed"], after)

    wins = wait_until(lambda: (lambda w: w if len(w) == 7 else None)(sign_in_windows(env)), 20, "seven sign-in windows")
    roles = [role(env, w) for w in wins]
    check(all(x.startswith("auth-") and len(x) == 41 for x in roles) and len(set(roles)) == 7, roles)
    for w in wins:
        g = geometry(env, w)
        check(g.get("WIDTH") == "520" and g.get("HEIGHT") == "720", g)
    positioned = [geometry(env, w) for w in wins]
    check(sum(1 for g in positioned if g.get("X") == "140" and g.get("Y") == "60") == 2, positioned)
    # A named popup lands where its page asked, as a plain window would.
    check(sum(1 for g in positioned if g.get("X") == "50" and g.get("Y") == "60") == 1, positioned)

    c = env.wait_report(lambda x: x.get("page") == "clicked", what="the link clicks")
    check(c["stayed"], c)
    wait_until(lambda: os.path.exists(opened), 20, "the stand-in browser")
    with open(opened) as f:
        check(f.read().split() == ["https://other.brivane.localhost/pages/outside.html"], opened)
    env.wait_report(lambda x: x.get("page") == "other" and x.get("origin") == "https://accounts.brivane.localhost",
                    what="the plain link to navigate")
    time.sleep(0.5)
    check(not any(x.get("page") == "outside" for x in env.reports()), env.reports())
    check(app.poll() is None, "the companion ended")


if __name__ == "__main__":
    harness.main(test, root_page="nav.html")
