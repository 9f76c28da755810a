"""Notifications from the main page reach the notification service on a
session bus of the test's own, with their texts whole: a NUL shows as
U+FFFD, and the body is escaped only for a service that reads markup in it.
With no service on the bus the page is told the system refused. The page's
standard Notification interface says it is granted but shows nothing
itself."""
import subprocess

import dbus

import harness
from callwindow import Steps
from harness import check, wait_until

def has_owner(env, name):
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                         env=env.env, capture_output=True, text=True, timeout=10)
    return "boolean true" in out.stdout


def mock(env):
    bus = dbus.bus.BusConnection(env.env["DBUS_SESSION_BUS_ADDRESS"])
    return dbus.Interface(bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications"),
                          "org.freedesktop.DBus.Mock")


def shown(env):
    """(title, body) of every Notify call the service received, as received."""
    return [(str(args[3]), str(args[4])) for _, args in mock(env).GetMethodCalls("Notify")]


def test(env):
    # The harness's session bus starts no service by itself.
    env.launch()
    env.wait_report(lambda r: r.get("page") == "call" and r.get("ready"), what="the main page")
    steps = Steps(env)

    r = steps.invoke("desktop_notify", title="Salon", body="Ana vous appelle")
    check(not r["ok"] and r["error"] == "Notifications refusées par le système", r)

    # The mock's default capabilities include "body-markup".
    daemon = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--session", "-t", "notification_daemon"],
                              env=env.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env.procs.append(daemon)
    wait_until(lambda: has_owner(env, "org.freedesktop.Notifications"), 20, "the notification service")

    title = "Salon « général » " + "é" * 100
    body = "Ana vous appelle\n<b>maintenant</b> & toujours"
    r = steps.invoke("desktop_notify", title=title, body=body)
    check(r["ok"] and r["value"] is None, r)
    r = steps.invoke("desktop_notify", title="x" * 241, body="")
    check(not r["ok"] and r["error"] == "Notification trop longue", r)
    r = steps.invoke("desktop_notification_permission", request=False)
    check(r["ok"] and r["value"] == "granted", r)

    r = steps.run(probe="notification")
    check(r["permission"] == "granted" and r["requested"] == "granted" and r["constructed"] == "error", r)

    # NULs anywhere, the title's markup left as it is.
    r = steps.invoke("desktop_notify", title="\0avant\0après <i>", body="corps\0caché <b>x</b>\0")
    check(r["ok"] and r["value"] is None, r)
    markup = [(title, "Ana vous appelle\n&lt;b&gt;maintenant&lt;/b&gt; &amp; toujours"),
              ("\ufffdavant\ufffdaprès <i>", "corps\ufffdcaché &lt;b&gt;x&lt;/b&gt;\ufffd")]
    check(shown(env) == markup, shown(env))

    # A service that does not read markup gets the body as written.
    mock(env).AddMethod("org.freedesktop.Notifications", "GetCapabilities", "", "as", "ret = ['body']")
    r = steps.invoke("desktop_notify", title="<b>x</b>", body="corps\0<b>x</b> &amp;")
    check(r["ok"] and r["value"] is None, r)
    check(shown(env) == markup + [("<b>x</b>", "corps\ufffd<b>x</b> &amp;")], shown(env))

if __name__ == "__main__":
    harness.main(test, root_page="call.html")
