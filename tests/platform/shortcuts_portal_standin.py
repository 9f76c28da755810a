"""A stand-in desktop portal offering GlobalShortcuts, as a python-dbusmock
template: python3 -m dbusmock --template THIS_FILE -p '{...}'.

Parameters (JSON):
  refuse      preferred triggers the "user" does not grant;
  refuse_by   "answer" (the request ends with code 1, as a dismissed dialog)
              or "leaving_out" (the answer omits the refused ones).

Requests answer a moment after the call returns, as a real portal does.
Tests drive it through the mock's own interface: EmitSignal on the main
object sends Activated and Deactivated; GetCalls shows what was asked.
"""
import dbus
from gi.repository import GLib

from dbusmock import mockobject

BUS_NAME = "org.freedesktop.portal.Desktop"
MAIN_OBJ = "/org/freedesktop/portal/desktop"
MAIN_IFACE = "org.freedesktop.portal.GlobalShortcuts"
SYSTEM_BUS = False

REQUEST_IFACE = "org.freedesktop.portal.Request"
SESSION_IFACE = "org.freedesktop.portal.Session"


def load(mock, parameters):
    mock.refuse = list(parameters.get("refuse", []))
    mock.refuse_by = parameters.get("refuse_by", "answer")
    mock.sessions = set()
    mock.AddProperty(MAIN_IFACE, "version", dbus.UInt32(1))


def _escaped(sender):
    return sender.lstrip(":").replace(".", "_")


def _answer(path, code, results):
    def emit():
        obj = mockobject.objects[path]
        obj.EmitSignal(REQUEST_IFACE, "Response", "ua{sv}", [dbus.UInt32(code), results])
        return False
    GLib.timeout_add(20, emit)


def _request(mock, sender, options):
    path = "%s/request/%s/%s" % (MAIN_OBJ, _escaped(sender), options["handle_token"])
    if path not in mockobject.objects:
        mock.AddObject(path, REQUEST_IFACE, {}, [("Close", "", "", "")])
    return dbus.ObjectPath(path)


@dbus.service.method(MAIN_IFACE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
def CreateSession(self, options, sender=None):
    request = _request(self, sender, options)
    session = "%s/session/%s/%s" % (MAIN_OBJ, _escaped(sender), options["session_handle_token"])
    self.AddObject(session, SESSION_IFACE, {}, [("Close", "", "", "")])
    self.sessions.add(session)
    _answer(request, 0, {"session_handle": dbus.String(session, variant_level=1)})
    return request


@dbus.service.method(MAIN_IFACE, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
    request = _request(self, sender, options)
    refused = [s for s in shortcuts if s[1].get("preferred_trigger") in self.refuse]
    if str(session) not in self.sessions:
        _answer(request, 2, {})
    elif refused and self.refuse_by == "answer":
        _answer(request, 1, {})
    else:
        bound = dbus.Array([dbus.Struct((sid, {"description": props["description"],
                                               "trigger_description": props["preferred_trigger"]}),
                                        signature="sa{sv}")
                            for sid, props in shortcuts if (sid, props) not in refused], signature="(sa{sv})")
        _answer(request, 0, {"shortcuts": dbus.Array(bound, signature="(sa{sv})", variant_level=1)})
    return request
