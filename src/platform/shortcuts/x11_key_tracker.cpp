// A press activates the grab, which then holds the keyboard until the
// combination's key goes up: the focused window sees one grab-mode focus
// pair, never the key's repeats or its release. Other keys typed meanwhile
// reach us through the grab and are passed on to the focused window. A
// second combination pressed under the grab keeps the keyboard until its
// key is up too.
//
// Press and release are taken from the X server's raw events (XInput 2),
// which arrive whatever happens to grabs: also while a full-screen game holds
// the whole keyboard and no passive grab can fire. The modifiers of a raw
// press come from the keys the raw events say are down; the grab's own press
// stands in when they missed one (a key held since before we started).
// Without XInput 2 press and release come through the grab, and the service
// polls the keymap to catch a lost release.
#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>

#include "platform/shortcuts/x11_shortcuts.h"

namespace brivane::platform {

X11KeyTracker::X11KeyTracker(Display* display, const X11Keyboard& keyboard, ShortcutEngine& engine)
    : display_(display), keyboard_(keyboard), engine_(engine) {
    Bool supported = False;
    // Without it a held key sends release+press pairs; with it only presses.
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    detectable_repeat_ = supported;
    select_raw_events();
}

// Raw events reach every client that asks on the root window, grabs or not,
// from server version 2.2 of the extension on.
void X11KeyTracker::select_raw_events() {
    int event, err;
    if (!XQueryExtension(display_, "XInputExtension", &xi_opcode_, &event, &err)) return;
    int major = 2, minor = 2;
    if (XIQueryVersion(display_, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    xi2_ = XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1) == Success;
}

bool X11KeyTracker::handle(XEvent& ev, ShortcutEngine::Calls& calls) {
    if (ev.type == KeyPress) {
        on_press(ev, calls);
    } else if (ev.type == KeyRelease) {
        if (!detectable_repeat_ && is_repeat(ev.xkey)) return true;
        on_release(ev, calls);
    } else if (ev.type == GenericEvent && xi2_ && ev.xcookie.extension == xi_opcode_) {
        on_raw(ev, calls);
    } else {
        return false;
    }
    return true;
}

void X11KeyTracker::on_raw(XEvent& ev, ShortcutEngine::Calls& calls) {
    if (!XGetEventData(display_, &ev.xcookie)) return;
    const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
    const uint32_t key = uint32_t(raw->detail);
    if (key < 256 && ev.xcookie.evtype == XI_RawKeyPress) {
        // The modifiers as they were before this key went down.
        append(calls, engine_.press(key, keyboard_.modifiers_of(raw_state())));
        down_.set(key);
    } else if (key < 256 && ev.xcookie.evtype == XI_RawKeyRelease) {
        down_.reset(key);
        // The core release may still follow through the grab; it is then
        // ours, not the focused window's.
        if (auto it = swallowed_.find(key); it != swallowed_.end()) it->second = true;
        append(calls, engine_.release(key));
    }
    XFreeEventData(display_, &ev.xcookie);
}

void X11KeyTracker::polled(const std::function<bool(uint32_t)>& down) {
    for (auto& [key, up] : swallowed_) up = up || !down(key);
}

// The modifier state the keys held down give, as a core event state.
unsigned X11KeyTracker::raw_state() const {
    unsigned state = 0;
    for (size_t k = 0; k < down_.size(); ++k)
        if (down_.test(k)) state |= keyboard_.mask_of_key(uint32_t(k));
    return state;
}

// A press of ours: the grab's activating key, a repeat of it, or any key
// while the grab holds the keyboard. The engine has mostly heard the press
// already, from the raw event before it.
void X11KeyTracker::on_press(XEvent& ev, ShortcutEngine::Calls& calls) {
    const uint32_t key = ev.xkey.keycode;
    if (auto it = swallowed_.find(key); it != swallowed_.end()) {
        if (!it->second) return;  // a repeat of a held combination
        swallowed_.erase(it);     // its release went elsewhere: a new press
    }
    const uint8_t mods = keyboard_.modifiers_of(ev.xkey.state);
    if (engine_.contains(key, mods)) {
        // A second combination under the first one's grab: that grab ends
        // with the first key, and the second key's release would then reach
        // the focused window. Made explicit, the grab lasts until we let go;
        // same window, so no focus change.
        if (!holding_ && any_swallowed_down() &&
            XGrabKeyboard(display_, DefaultRootWindow(display_), True, GrabModeAsync, GrabModeAsync, ev.xkey.time) ==
                GrabSuccess)
            holding_ = true;
        swallowed_[key] = false;
        append(calls, engine_.press(key, mods));
    } else {
        pass_on(ev);
    }
}

bool X11KeyTracker::any_swallowed_down() const {
    for (const auto& [key, up] : swallowed_)
        if (!up) return true;
    return false;
}

void X11KeyTracker::on_release(XEvent& ev, ShortcutEngine::Calls& calls) {
    const uint32_t key = ev.xkey.keycode;
    if (auto it = swallowed_.find(key); it != swallowed_.end()) {
        swallowed_.erase(it);
        if (holding_ && !any_swallowed_down()) {
            XUngrabKeyboard(display_, ev.xkey.time);
            XFlush(display_);
            holding_ = false;
        }
        append(calls, engine_.release(key));
    } else {
        // A key the focused window saw go down, let go under the grab.
        pass_on(ev);
    }
}

// Hands a key event that the grab took to the window with the focus, as the
// server would have without the grab.
void X11KeyTracker::pass_on(XEvent& ev) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == None) return;
    if (focus == PointerRoot) {
        if (!ev.xkey.subwindow) return;
        focus = ev.xkey.subwindow;
    }
    Window child = 0;
    XTranslateCoordinates(display_, ev.xkey.root, focus, ev.xkey.x_root, ev.xkey.y_root, &ev.xkey.x, &ev.xkey.y,
                          &child);
    ev.xkey.window = focus;
    ev.xkey.subwindow = None;
    XSendEvent(display_, focus, True, ev.type == KeyPress ? KeyPressMask : KeyReleaseMask, &ev);
    XFlush(display_);
}

// Without detectable auto-repeat a held key sends a release immediately
// followed by a press with the same time stamp.
bool X11KeyTracker::is_repeat(const XKeyEvent& release) {
    if (XEventsQueued(display_, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(display_, &next);
    return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
}

}  // namespace brivane::platform
