"""Global shortcuts of the real companion in a Wayland session with no X11
display: a headless Weston, and a stand-in desktop portal on a private
session bus. Saved preferences arm the three shortcuts at start through the
portal, with their accelerators as triggers; the portal's Activated and
Deactivated signals become press and release events in the page."""
import json
import os
import subprocess

import dbus

import harness
from harness import check, wait_until

ROOT = harness.ROOT
STANDIN = os.path.join(ROOT, "tests", "platform", "shortcuts_portal_standin.py")
PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
ARMED = {"presence": False, "vrDetection": False, "autoVrAudio": False, "shortcuts": True,
         "ptt": "Control+Shift+Space", "mute": "Control+Shift+KeyM", "deafen": "Control+Shift+KeyD"}


def start_portal(env):
    """The stand-in portal on the test's session bus."""
    mock = subprocess.Popen([harness.PYTHON, "-m", "dbusmock", "--template", STANDIN, "-p", "{}"],
                            env=env.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env.procs.append(mock)
    bus = dbus.bus.BusConnection(env.env["DBUS_SESSION_BUS_ADDRESS"])
    wait_until(lambda: bus.name_has_owner(PORTAL), 20, "the stand-in portal")
    return bus


def start_wayland(env):
    socket = "wayland-brivane"
    weston = subprocess.Popen(["weston", "--backend=headless-backend.so", "--socket=" + socket, "--no-config",
                               "--idle-time=0"], env=env.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env.procs.append(weston)
    wait_until(lambda: os.path.exists(os.path.join(env.env["XDG_RUNTIME_DIR"], socket)), 20, "weston")
    # No X11 display at all: the companion must pick the portal.
    env.env.pop("DISPLAY", None)
    env.env["GDK_BACKEND"] = "wayland"
    env.env["WAYLAND_DISPLAY"] = socket


def page_events(env, count):
    def found():
        for r in reversed(env.reports()):
            if r.get("page") == "shortcuts" and r["kind"] == "events" and len(r["events"]) >= count:
                return r["events"]
        return None
    return wait_until(found, 30, "%d events in the page" % count)


def test(env):
    bus = start_portal(env)
    start_wayland(env)
    os.makedirs(os.path.dirname(env.prefs))
    with open(env.prefs, "w", encoding="utf-8") as f:
        f.write(json.dumps(ARMED, separators=(",", ":")))

    env.launch()
    r = env.wait_report(lambda r: r.get("page") == "shortcuts" and r["kind"] == "load", 60, "the shortcuts page")
    check(r["prefs"] == {"ok": True, "value": ARMED}, r)

    portal = bus.get_object(PORTAL, PORTAL_PATH)
    mock = dbus.Interface(portal, "org.freedesktop.DBus.Mock")
    binds = [args for _, name, args in mock.GetCalls() if name == "BindShortcuts"]
    check(binds, "nothing was bound through the portal")
    session, shortcuts = binds[-1][0], binds[-1][1]
    triggers = [(str(sid), str(props["preferred_trigger"])) for sid, props in shortcuts]
    check(triggers == [("shortcut-1", "CTRL+SHIFT+space"), ("shortcut-2", "CTRL+SHIFT+m"),
                       ("shortcut-3", "CTRL+SHIFT+d")], "bound %r" % triggers)

    def emit(signal, sid):
        mock.EmitSignal("org.freedesktop.portal.GlobalShortcuts", signal, "osta{sv}",
                        [dbus.ObjectPath(session), sid, dbus.UInt64(0), dbus.Dictionary({}, signature="sv")])

    emit("Activated", "shortcut-1")
    emit("Deactivated", "shortcut-1")
    emit("Activated", "shortcut-2")
    emit("Deactivated", "shortcut-2")
    emit("Activated", "shortcut-3")
    events = page_events(env, 4)
    check(events == [{"action": "ptt", "pressed": True}, {"action": "ptt", "pressed": False},
                     {"action": "mute", "pressed": True}, {"action": "deafen", "pressed": True}],
          "events: %r" % events)


if __name__ == "__main__":
    harness.main(test, root_page="shortcuts.html")
