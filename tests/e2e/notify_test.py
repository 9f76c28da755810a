"""Notifications from the main page reach the notification service on a
session bus of the test's own, with their exact texts; with no service on
the bus the page is told the system refused. The page's standard
Notification interface says it is granted but shows nothing itself."""
import os
import subprocess

import harness
from callwindow import Steps
from harness import check, wait_until

def has_owner(env, name):
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                         env=env.env, capture_output=True, text=True, timeout=10)
    return "boolean true" in out.stdout


def test(env):
    # The harness's session bus starts no service by itself.
    env.launch()
    env.wait_report(lambda r: r.get("page") == "call" and r.get("ready"), what="the main page")
    steps = Steps(env)

    r = steps.invoke("desktop_notify", title="Salon", body="Ana vous appelle")
    check(not r["ok"] and r["error"] == "Notifications refusées par le système", r)

    log = os.path.join(env.tmp, "notifications.log")
    daemon = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--session", "-t", "notification_daemon",
                               "-l", log], env=env.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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

    # The mock writes each call's arguments as they came, new lines included.
    def logged():
        with open(log, encoding="utf-8") as f:
            return f.read()
    text = wait_until(lambda: " Notify " in logged() and logged(), 10, "the Notify call")
    check(text.count(" Notify ") == 1, text)
    check(' Notify "Brivane" 0 "" "%s" "%s" ' % (title, body) in text, text)

if __name__ == "__main__":
    harness.main(test, root_page="call.html")
