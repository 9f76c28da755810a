"""The real companion on the local service: page marker, bridge answers,
frames, another origin."""
import os
import re

import harness
from harness import REFUSED, check


def catalogue():
    """The page-visible texts of the catalogue: constants by name, and the
    texts with a part filled in as functions."""
    with open(os.path.join(harness.ROOT, "src", "common", "texts.h"), encoding="utf-8") as f:
        source = f.read()
    constants = {m.group(1): m.group(2) for m in
                 re.finditer(r'std::string_view (\w+) =\s*"([^"]*)";', source)}
    functions = {}
    for m in re.finditer(r'inline std::string (\w+)\(([^)]*)\) \{\s*return (.*?);\s*\}', source, re.S):
        params = [p.split()[-1] for p in m.group(2).split(",")]
        parts = [t.strip() for t in m.group(3).split("+")]

        def fill(*args, params=params, parts=parts):
            values = dict(zip(params, args))
            return "".join(p[1:-1] if p.startswith('"') else values[re.match(r"std::string\((\w+)\)", p).group(1)]
                           for p in parts)
        functions[m.group(1)] = fill
    return constants, functions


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

    # Each rejection is a French sentence, exactly one of the catalogue's.
    t, fn = catalogue()
    expected = {
        "cyclic": t["arguments_not_serialisable"],
        "bigint": t["arguments_not_serialisable"],
        "badName": t["arguments_not_serialisable"],
        "nulName": fn["command_not_found"]("desktop_info\u0000x"),
        "nulArg": t["shortcut_unknown"],
        "handler": t["handler_not_function"],
        "unlistenNaN": t["bad_listener_id"],
        "unlistenHuge": t["bad_listener_id"],
        "unlistenText": t["bad_listener_id"],
        "unlistenNegative": t["bad_listener_id"],
        "unlistenRefused": t["command_refused"],
        "linkRefused": t["link_refused"],
        "linkMissing": fn["missing_argument"]("shell_open_link", "url"),
        "unknown": fn["command_not_found"]("desktop_nope"),
        "badArgs": fn["bad_arguments"]("desktop_info"),
        "missingArg": fn["missing_argument"]("desktop_configure", "preferences"),
        "listen": t["command_refused"],
    }
    got = r["rejections"]
    check(sorted(got) == sorted(expected), sorted(got))
    for name, text in expected.items():
        check(got[name] == {"ok": False, "error": text}, (name, got[name], text))
    check(not os.path.exists(env.prefs), "a call cut short at its NUL was saved")

    o = env.wait_report(lambda r: r.get("page") == "other", what="the page on another origin")
    check(o["origin"] == "https://accounts.brivane.localhost" and o["marker"] == "undefined", o)
    check(not o["info"]["ok"] and o["info"]["error"] == REFUSED, o)
    check(app.poll() is None, "the companion ended early")


if __name__ == "__main__":
    harness.main(test, root_page="bridge.html")
