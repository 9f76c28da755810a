"""The real companion on the local service: page marker, bridge answers,
frames, another origin."""
import harness
from harness import check

REFUSED = "Commande réservée à l’application Brivane."


def test(env):
    app = env.launch()
    r = env.wait_report(lambda r: r.get("page") == "bridge", what="the bridge page")
    check(r["origin"] == "https://brivane.localhost", r)
    check(r["markerType"] == "object" and r["markerFrozen"] and r["markerProtocol"] == 1 and r["markerSame"], r)
    info = r["info"]
    check(info["ok"], info)
    check(info["value"] == {"protocol": 1, "version": "0.1.1", "platform": "linux", "arch": "x86_64",
                            "capabilities": {"processes": True, "globalShortcuts": True, "overlay": True,
                                             "vr": True, "relay": True, "notifications": True}}, info)
    check(r["infoWithArgs"]["ok"], r["infoWithArgs"])
    check(not r["unknown"]["ok"] and "desktop_nope" in r["unknown"]["error"], r["unknown"])
    check(not r["badArgs"]["ok"] and "desktop_info" in r["badArgs"]["error"], r["badArgs"])
    m = r["missingArg"]
    check(not m["ok"] and "desktop_configure" in m["error"] and "preferences" in m["error"], m)
    # The main window is granted no event listening.
    check(not r["listen"]["ok"] and r["listen"]["error"] == REFUSED, r["listen"])
    for which, origin in (("same", "https://brivane.localhost"), ("cross", "https://accounts.brivane.localhost")):
        f = r["frames"].get(which)
        check(f is not None, "frame %s did not answer: %r" % (which, r["frames"]))
        check(f["origin"] == origin and f["marker"] == "undefined", f)
        check(not f["info"]["ok"] and f["info"]["error"] == REFUSED, f)

    o = env.wait_report(lambda r: r.get("page") == "other", what="the page on another origin")
    check(o["origin"] == "https://accounts.brivane.localhost" and o["marker"] == "undefined", o)
    check(not o["info"]["ok"] and o["info"]["error"] == REFUSED, o)
    check(app.poll() is None, "the companion ended early")


if __name__ == "__main__":
    harness.main(test, root_page="bridge.html")
