// Global shortcuts as passive key grabs on the root window of a connection of
// our own. Everything touching the connection runs on the main thread.
//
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
// Without XInput 2 press and release come through the grab and a keymap
// poll catches a lost release.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <glib.h>

#include <array>
#include <bitset>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/shortcuts/keymap.h"
#include "platform/shortcuts/shortcut_engine.h"
#include "platform/shortcuts/shortcut_service.h"

namespace brivane::platform {
namespace {

// Grab errors arrive asynchronously; XSync brings them in while this trap is
// set, and errors of any other connection go to the handler we displaced.
Display* trap_display = nullptr;
bool trap_failed = false;
XErrorHandler displaced_handler = nullptr;

int trap_error(Display* display, XErrorEvent* event) {
    if (display == trap_display) {
        trap_failed = true;
        return 0;
    }
    return displaced_handler ? displaced_handler(display, event) : 0;
}

class X11ShortcutService final : public ShortcutService {
public:
    X11ShortcutService(std::function<void(std::function<void()>)> run_on_main, const char* display_name)
        : run_on_main_(std::move(run_on_main)) {
        run_on_main_([&] { open(display_name); });
    }

    ~X11ShortcutService() override {
        if (!display_) return;
        if (poll_) g_source_remove(poll_);
        if (idle_) g_source_remove(idle_);
        if (watch_) {
            g_source_remove(watch_);
            ungrab_all();
        }
        // Ended presses are not reported: nobody is left to hear them.
        engine_.clear();
        XCloseDisplay(display_);
    }

    Result<void> register_shortcut(const Accelerator& combination, ShortcutHandler handler) override {
        // Stays a failure when the main loop has ended and nothing ran.
        Result<void> result = error(std::string(shortcut_errors::unavailable));
        run_on_main_([&] { result = add(combination, std::move(handler)); });
        return result;
    }

    Result<void> unregister_all() override {
        ShortcutEngine::Calls calls;
        run_on_main_([&] {
            if (!display_ || !watch_) return;
            ungrab_all();
            XSync(display_, False);
            bindings_.clear();
            calls = engine_.clear();
            update_poll();
            for (auto& [handler, state] : calls) handler(state);
        });
        return {};
    }

private:
    // One registered combination; keycode 0 while no key of the map fits or
    // its grab was refused after a change of layout.
    struct Binding {
        Accelerator combination;
        ShortcutHandler handler;
        KeyCode keycode = 0;
    };

    void open(const char* display_name) {
        display_ = XOpenDisplay(display_name);
        if (!display_) return;
        Bool supported = False;
        // Without it a held key sends release+press pairs; with it only presses.
        XkbSetDetectableAutoRepeat(display_, True, &supported);
        detectable_repeat_ = supported;
        int opcode, err, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (XkbQueryExtension(display_, &opcode, &xkb_event_, &err, &major, &minor)) {
            xkb_ = true;
            XkbSelectEvents(display_, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                            XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
            // A switch between the layouts of one map moves the letters too.
            XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
        }
        select_raw_events();
        read_keyboard();
        watch_ = g_unix_fd_add(ConnectionNumber(display_), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable,
                               this);
        XFlush(display_);
    }

    // Raw events reach every client that asks on the root window, grabs or
    // not, from server version 2.2 of the extension on.
    void select_raw_events() {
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

    // The modifier masks and the key map, read again after every change.
    void read_keyboard() {
        read_modifier_masks();
        keymap_ = xkb_ ? read_keymap() : Keymap{};
    }

    void read_modifier_masks() {
        num_lock_mask_ = Mod2Mask;
        alt_mask_ = Mod1Mask;
        super_mask_ = Mod4Mask;
        mod_mask_of_key_.fill(0);
        XModifierKeymap* map = XGetModifierMapping(display_);
        if (!map) return;
        for (int mod = 0; mod < 8; ++mod) {  // Shift, Lock, Control, Mod1 .. Mod5
            for (int i = 0; i < map->max_keypermod; ++i) {
                KeyCode kc = map->modifiermap[mod * map->max_keypermod + i];
                if (!kc) continue;
                // Lock keys lock rather than hold, and grabs ignore them.
                if (mod != LockMapIndex) mod_mask_of_key_[kc] |= 1u << mod;
                if (mod < Mod1MapIndex) continue;
                KeySym sym = XkbKeycodeToKeysym(display_, kc, 0, 0);
                unsigned bit = 1u << mod;
                if (sym == XK_Num_Lock) num_lock_mask_ = bit;
                if (sym == XK_Alt_L || sym == XK_Alt_R) alt_mask_ = bit;
                if (sym == XK_Super_L || sym == XK_Super_R) super_mask_ = bit;
            }
        }
        XFreeModifiermap(map);
    }

    Keymap read_keymap() {
        Keymap out;
        XkbStateRec state{};
        XkbGetState(display_, XkbUseCoreKbd, &state);
        group_ = state.group;
        XkbDescPtr xkb = XkbGetMap(display_, XkbKeySymsMask | XkbKeyTypesMask, XkbUseCoreKbd);
        if (!xkb) return out;
        if (XkbGetNames(display_, XkbKeyNamesMask | XkbKeyAliasesMask, xkb) == Success && xkb->names) {
            for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
                KeymapKey key;
                key.keycode = uint32_t(kc);
                if (xkb->names->keys) key.name.assign(xkb->names->keys[kc].name, strnlen(xkb->names->keys[kc].name, XkbKeyNameLength));
                const int groups = XkbKeyNumGroups(xkb, kc);
                if (groups > 0) {
                    // A key with fewer layouts than the map types its first one.
                    const int g = group_ < groups ? group_ : 0;
                    const int width = XkbKeyGroupWidth(xkb, kc, g);
                    for (int level = 0; level < 2 && level < width; ++level)
                        key.syms[size_t(level)] = uint32_t(XkbKeySymEntry(xkb, kc, level, g));
                }
                out.keys.push_back(std::move(key));
            }
            for (int i = 0; xkb->names->key_aliases && i < xkb->names->num_key_aliases; ++i) {
                const auto& a = xkb->names->key_aliases[i];
                out.aliases.emplace_back(std::string(a.alias, strnlen(a.alias, XkbKeyNameLength)),
                                         std::string(a.real, strnlen(a.real, XkbKeyNameLength)));
            }
        }
        XkbFreeKeyboard(xkb, 0, True);
        return out;
    }

    unsigned x_mask(uint8_t modifiers) const {
        unsigned mask = 0;
        if (modifiers & modifier::control) mask |= ControlMask;
        if (modifiers & modifier::shift) mask |= ShiftMask;
        if (modifiers & modifier::alt) mask |= alt_mask_;
        if (modifiers & modifier::super) mask |= super_mask_;
        return mask;
    }

    uint8_t modifiers_of(unsigned state) const {
        uint8_t m = 0;
        if (state & ControlMask) m |= modifier::control;
        if (state & ShiftMask) m |= modifier::shift;
        if (state & alt_mask_) m |= modifier::alt;
        if (state & super_mask_) m |= modifier::super;
        return m;
    }

    // The lock keys change the event state, so one grab per lock state.
    std::array<unsigned, 4> lock_variants() const {
        return {0u, unsigned(LockMask), num_lock_mask_, unsigned(LockMask) | num_lock_mask_};
    }

    KeyCode keycode_of(const Accelerator& combination) const {
        if (uint32_t kc = keycode_for(keymap_, combination.code); kc > 0 && kc < 256) return KeyCode(kc);
        return 0;
    }

    Result<void> add(const Accelerator& combination, ShortcutHandler handler) {
        if (!display_ || !watch_) return error(std::string(shortcut_errors::unavailable));
        const KeyCode keycode = keycode_of(combination);
        if (!keycode) return error(std::string(shortcut_errors::unavailable));
        // The server lets a client grab its own combination again silently.
        if (engine_.contains(keycode, combination.modifiers)) return error(std::string(shortcut_errors::taken));
        const bool granted = grab(keycode, combination.modifiers);
        schedule_pump();
        if (!granted) return error(std::string(shortcut_errors::taken));
        bindings_.push_back(Binding{combination, handler, keycode});
        return engine_.add(keycode, combination.modifiers, std::move(handler));
    }

    // All lock variants or none.
    bool grab(KeyCode keycode, uint8_t modifiers) {
        const unsigned mask = x_mask(modifiers);
        const Window root = DefaultRootWindow(display_);
        XSync(display_, False);
        trap_display = display_;
        trap_failed = false;
        displaced_handler = XSetErrorHandler(trap_error);
        for (unsigned lock : lock_variants()) XGrabKey(display_, keycode, mask | lock, root, True, GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
        const bool failed = trap_failed;
        if (failed) {
            // Releases only the variants that were ours.
            for (unsigned lock : lock_variants()) XUngrabKey(display_, keycode, mask | lock, root);
            XSync(display_, False);
        }
        XSetErrorHandler(displaced_handler);
        trap_display = nullptr;
        return !failed;
    }

    void ungrab_all() {
        const Window root = DefaultRootWindow(display_);
        for (const auto& b : bindings_) {
            if (!b.keycode) continue;
            for (unsigned lock : lock_variants())
                XUngrabKey(display_, b.keycode, x_mask(b.combination.modifiers) | lock, root);
        }
    }

    // The keys moved: every combination is grabbed again on the key that now
    // means it. A held press ends, since its key may be another one now; the
    // grab it activated holds the keyboard until that key goes up, and the
    // key's release stays ours. A combination whose new key another client
    // holds stays unarmed until the next change.
    ShortcutEngine::Calls regrab() {
        ungrab_all();
        auto calls = engine_.clear();
        read_keyboard();
        for (auto& b : bindings_) {
            b.keycode = keycode_of(b.combination);
            if (!b.keycode || engine_.contains(b.keycode, b.combination.modifiers) ||
                !grab(b.keycode, b.combination.modifiers)) {
                b.keycode = 0;
                continue;
            }
            (void)engine_.add(b.keycode, b.combination.modifiers, b.handler);
        }
        schedule_pump();
        return calls;
    }

    // XSync reads events into Xlib's queue, where the fd watch cannot see them.
    void schedule_pump() {
        if (idle_) return;
        idle_ = g_idle_add(
            [](gpointer self) -> gboolean {
                auto* s = static_cast<X11ShortcutService*>(self);
                s->idle_ = 0;
                s->pump();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    static gboolean on_readable(gint, GIOCondition condition, gpointer self) {
        auto* s = static_cast<X11ShortcutService*>(self);
        if (condition & (G_IO_HUP | G_IO_ERR)) {
            // The display went away: nothing can be pressed or grabbed any more.
            s->watch_ = 0;
            for (auto& b : s->bindings_) b.keycode = 0;
            for (auto& [handler, state] : s->engine_.release_missing([](uint32_t) { return false; })) handler(state);
            s->update_poll();
            return G_SOURCE_REMOVE;
        }
        s->pump();
        return G_SOURCE_CONTINUE;
    }

    void pump() {
        auto calls = read_events();
        update_poll();
        for (auto& [handler, state] : calls) handler(state);
    }

    static void append(ShortcutEngine::Calls& to, ShortcutEngine::Calls more) {
        for (auto& c : more) to.push_back(std::move(c));
    }

    ShortcutEngine::Calls read_events() {
        ShortcutEngine::Calls calls;
        if (!watch_) return calls;  // the connection is gone
        bool remap = false;
        // Bounded by what the server has sent so far.
        while (XPending(display_) > 0) {
            XEvent ev;
            XNextEvent(display_, &ev);
            if (ev.type == KeyPress) {
                on_press(ev, calls);
            } else if (ev.type == KeyRelease) {
                if (!detectable_repeat_ && is_repeat(ev.xkey)) continue;
                on_release(ev, calls);
            } else if (ev.type == GenericEvent && xi2_ && ev.xcookie.extension == xi_opcode_) {
                if (!XGetEventData(display_, &ev.xcookie)) continue;
                const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
                const uint32_t key = uint32_t(raw->detail);
                if (key < 256 && ev.xcookie.evtype == XI_RawKeyPress) {
                    // The modifiers as they were before this key went down.
                    append(calls, engine_.press(key, modifiers_of(raw_state())));
                    down_.set(key);
                } else if (key < 256 && ev.xcookie.evtype == XI_RawKeyRelease) {
                    down_.reset(key);
                    // The core release may still follow through the grab; it
                    // is then ours, not the focused window's.
                    if (auto it = swallowed_.find(key); it != swallowed_.end()) it->second = true;
                    append(calls, engine_.release(key));
                }
                XFreeEventData(display_, &ev.xcookie);
            } else if (ev.type == MappingNotify) {
                XRefreshKeyboardMapping(&ev.xmapping);
                if (ev.xmapping.request != MappingPointer) remap = true;
            } else if (xkb_ && ev.type == xkb_event_) {
                const auto& any = reinterpret_cast<const XkbEvent&>(ev);
                if (any.any.xkb_type == XkbStateNotify)
                    remap |= any.state.group != group_;
                else
                    remap = true;
            }
        }
        // One regrab for a burst of notifications: a new map sends several.
        if (remap) append(calls, regrab());
        return calls;
    }

    // The modifier state the keys held down give, as a core event state.
    unsigned raw_state() const {
        unsigned state = 0;
        for (size_t k = 0; k < down_.size(); ++k)
            if (down_.test(k)) state |= mod_mask_of_key_[k];
        return state;
    }

    // A press of ours: the grab's activating key, a repeat of it, or any key
    // while the grab holds the keyboard. The engine has mostly heard the
    // press already, from the raw event before it.
    void on_press(XEvent& ev, ShortcutEngine::Calls& calls) {
        const uint32_t key = ev.xkey.keycode;
        if (auto it = swallowed_.find(key); it != swallowed_.end()) {
            if (!it->second) return;  // a repeat of a held combination
            swallowed_.erase(it);     // its release went elsewhere: a new press
        }
        const uint8_t mods = modifiers_of(ev.xkey.state);
        if (engine_.contains(key, mods)) {
            // A second combination under the first one's grab: that grab
            // ends with the first key, and the second key's release would
            // then reach the focused window. Made explicit, the grab lasts
            // until we let go; same window, so no focus change.
            if (!holding_ && any_swallowed_down() &&
                XGrabKeyboard(display_, DefaultRootWindow(display_), True, GrabModeAsync, GrabModeAsync,
                              ev.xkey.time) == GrabSuccess)
                holding_ = true;
            swallowed_[key] = false;
            append(calls, engine_.press(key, mods));
        } else {
            pass_on(ev);
        }
    }

    bool any_swallowed_down() const {
        for (const auto& [key, up] : swallowed_)
            if (!up) return true;
        return false;
    }

    void on_release(XEvent& ev, ShortcutEngine::Calls& calls) {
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

    // Hands a key event that the grab took to the window with the focus, as
    // the server would have without the grab.
    void pass_on(XEvent& ev) {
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
    bool is_repeat(const XKeyEvent& release) {
        if (XEventsQueued(display_, QueuedAfterReading) == 0) return false;
        XEvent next;
        XPeekEvent(display_, &next);
        return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
    }

    // Without raw events a release can be lost (the grab broken, a switch of
    // virtual terminal); while a press is held, the keyboard's real state is
    // checked so that it never stays down.
    void update_poll() {
        const bool want = !xi2_ && engine_.any_held();
        if (want && !poll_) {
            poll_ = g_timeout_add(50, on_poll, this);
        } else if (!want && poll_) {
            g_source_remove(poll_);
            poll_ = 0;
        }
    }

    static gboolean on_poll(gpointer self) {
        auto* s = static_cast<X11ShortcutService*>(self);
        auto calls = s->read_events();  // events first, so their order is kept
        if (s->watch_ && s->engine_.any_held()) {
            char keys[32];
            XQueryKeymap(s->display_, keys);
            // Events that came in while the reply was awaited happened
            // before the keymap was read: they go first.
            append(calls, s->read_events());
            auto down = [&](uint32_t key) { return key < 256 && (keys[key / 8] & (1 << (key % 8))) != 0; };
            for (auto& [key, up] : s->swallowed_) up = up || !down(key);
            append(calls, s->engine_.release_missing(down));
        }
        const bool keep = s->engine_.any_held();
        if (!keep) s->poll_ = 0;
        for (auto& [handler, state] : calls) handler(state);
        return keep ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    std::function<void(std::function<void()>)> run_on_main_;
    Display* display_ = nullptr;
    bool detectable_repeat_ = false;
    bool xkb_ = false;
    int xkb_event_ = 0;
    bool xi2_ = false;
    int xi_opcode_ = 0;
    int group_ = 0;
    unsigned num_lock_mask_ = Mod2Mask;
    unsigned alt_mask_ = Mod1Mask;
    unsigned super_mask_ = Mod4Mask;
    guint watch_ = 0;
    guint poll_ = 0;
    guint idle_ = 0;
    Keymap keymap_;
    std::vector<Binding> bindings_;
    // Keys whose press the grab took for a combination: their repeats and
    // release are ours. True once the raw release was seen.
    std::map<uint32_t, bool> swallowed_;
    bool holding_ = false;  // the keyboard grab is an explicit one of ours
    // What the raw events say: the keys down, and which modifier each holds.
    std::bitset<256> down_;
    std::array<unsigned, 256> mod_mask_of_key_{};
    ShortcutEngine engine_;
};

}  // namespace

std::unique_ptr<ShortcutService> make_x11_shortcut_service(std::function<void(std::function<void()>)> run_on_main,
                                                           const char* display_name) {
    return std::make_unique<X11ShortcutService>(std::move(run_on_main), display_name);
}

bool x11_display_opens(const char* display_name) {
    Display* display = XOpenDisplay(display_name);
    if (!display) return false;
    XCloseDisplay(display);
    return true;
}

}  // namespace brivane::platform
