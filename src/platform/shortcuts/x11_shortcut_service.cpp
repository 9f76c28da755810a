// Global shortcuts as passive key grabs on the root window of a connection of
// our own. Everything touching the connection runs on the main thread.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <glib.h>

#include <array>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "platform/shortcuts/shortcut_engine.h"
#include "platform/shortcuts/shortcut_service.h"

namespace brivane::platform {
namespace {

// The keysym of the key at each code's place on a US layout; the keycode
// comes from the display's own mapping.
KeySym keysym_for(const std::string& code) {
    static const std::map<std::string, KeySym, std::less<>> named = {
        {"Space", XK_space},
        {"Enter", XK_Return},
        {"Escape", XK_Escape},
        {"Tab", XK_Tab},
        {"Backspace", XK_BackSpace},
        {"Delete", XK_Delete},
        {"Insert", XK_Insert},
        {"Home", XK_Home},
        {"End", XK_End},
        {"PageUp", XK_Page_Up},
        {"PageDown", XK_Page_Down},
        {"ArrowUp", XK_Up},
        {"ArrowDown", XK_Down},
        {"ArrowLeft", XK_Left},
        {"ArrowRight", XK_Right},
        {"PrintScreen", XK_Print},
        {"ScrollLock", XK_Scroll_Lock},
        {"Pause", XK_Pause},
        {"ContextMenu", XK_Menu},
        {"Minus", XK_minus},
        {"Equal", XK_equal},
        {"BracketLeft", XK_bracketleft},
        {"BracketRight", XK_bracketright},
        {"Backslash", XK_backslash},
        {"Semicolon", XK_semicolon},
        {"Quote", XK_apostrophe},
        {"Backquote", XK_grave},
        {"Comma", XK_comma},
        {"Period", XK_period},
        {"Slash", XK_slash},
        {"NumpadAdd", XK_KP_Add},
        {"NumpadSubtract", XK_KP_Subtract},
        {"NumpadMultiply", XK_KP_Multiply},
        {"NumpadDivide", XK_KP_Divide},
        {"NumpadDecimal", XK_KP_Decimal},
        {"NumpadEnter", XK_KP_Enter},
        {"AudioVolumeUp", 0x1008ff13},  // XF86AudioRaiseVolume
        {"AudioVolumeDown", 0x1008ff11},
        {"AudioVolumeMute", 0x1008ff12},
        {"MediaPlayPause", 0x1008ff14},  // XF86AudioPlay
        {"MediaStop", 0x1008ff15},
        {"MediaTrackNext", 0x1008ff17},
        {"MediaTrackPrevious", 0x1008ff16},
    };
    if (auto it = named.find(code); it != named.end()) return it->second;
    if (code.size() == 4 && code.starts_with("Key")) return XK_a + KeySym(code[3] - 'A');
    if (code.size() == 6 && code.starts_with("Digit")) return XK_0 + KeySym(code[5] - '0');
    if (code.size() == 7 && code.starts_with("Numpad")) return XK_KP_0 + KeySym(code[6] - '0');
    if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F' && std::isdigit((unsigned char)code[1]) &&
        std::isdigit((unsigned char)code.back()))
        return XK_F1 + KeySym(std::stoi(code.substr(1)) - 1);
    return NoSymbol;
}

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
        run_on_main_([&] { result = grab(combination, std::move(handler)); });
        return result;
    }

    Result<void> unregister_all() override {
        ShortcutEngine::Calls calls;
        run_on_main_([&] {
            if (!display_ || !watch_) return;
            ungrab_all();
            XSync(display_, False);
            calls = engine_.clear();
            update_poll();
            for (auto& [handler, state] : calls) handler(state);
        });
        return {};
    }

private:
    struct Grab {
        KeyCode keycode;
        unsigned mask;
    };

    void open(const char* display_name) {
        display_ = XOpenDisplay(display_name);
        if (!display_) return;
        Bool supported = False;
        // Without it a held key sends release+press pairs; with it only presses.
        XkbSetDetectableAutoRepeat(display_, True, &supported);
        detectable_repeat_ = supported;
        read_modifier_masks();
        watch_ = g_unix_fd_add(ConnectionNumber(display_), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable,
                               this);
        XFlush(display_);
    }

    void read_modifier_masks() {
        XModifierKeymap* map = XGetModifierMapping(display_);
        if (!map) return;
        for (int mod = 3; mod < 8; ++mod) {  // Mod1 .. Mod5
            for (int i = 0; i < map->max_keypermod; ++i) {
                KeyCode kc = map->modifiermap[mod * map->max_keypermod + i];
                if (!kc) continue;
                KeySym sym = XkbKeycodeToKeysym(display_, kc, 0, 0);
                unsigned bit = 1u << mod;
                if (sym == XK_Num_Lock) num_lock_mask_ = bit;
                if (sym == XK_Alt_L || sym == XK_Alt_R) alt_mask_ = bit;
                if (sym == XK_Super_L || sym == XK_Super_R) super_mask_ = bit;
            }
        }
        XFreeModifiermap(map);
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

    Result<void> grab(const Accelerator& combination, ShortcutHandler handler) {
        if (!display_ || !watch_) return error(std::string(shortcut_errors::unavailable));
        KeySym sym = keysym_for(combination.code);
        KeyCode keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
        if (!keycode) return error(std::string(shortcut_errors::unavailable));
        // The server lets a client grab its own combination again silently.
        if (engine_.contains(keycode, combination.modifiers)) return error(std::string(shortcut_errors::taken));

        const unsigned mask = x_mask(combination.modifiers);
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
        schedule_pump();
        if (failed) return error(std::string(shortcut_errors::taken));

        grabs_.push_back(Grab{keycode, mask});
        return engine_.add(keycode, combination.modifiers, std::move(handler));
    }

    void ungrab_all() {
        const Window root = DefaultRootWindow(display_);
        for (const auto& g : grabs_)
            for (unsigned lock : lock_variants()) XUngrabKey(display_, g.keycode, g.mask | lock, root);
        grabs_.clear();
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
            s->grabs_.clear();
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

    ShortcutEngine::Calls read_events() {
        ShortcutEngine::Calls calls;
        if (!watch_) return calls;  // the connection is gone
        // Bounded by what the server has sent so far.
        while (XPending(display_) > 0) {
            XEvent ev;
            XNextEvent(display_, &ev);
            if (ev.type == KeyPress) {
                // The press made our passive grab take the whole keyboard;
                // give it back at once, so that the game keeps its keys while
                // push-to-talk is held. The release then goes to the focused
                // window, and the keymap poll reports it.
                XUngrabKeyboard(display_, ev.xkey.time);
                XFlush(display_);
                auto c = engine_.press(ev.xkey.keycode, modifiers_of(ev.xkey.state));
                calls.insert(calls.end(), c.begin(), c.end());
            } else if (ev.type == KeyRelease) {
                if (!detectable_repeat_ && is_repeat(ev.xkey)) continue;
                auto c = engine_.release(ev.xkey.keycode);
                calls.insert(calls.end(), c.begin(), c.end());
            } else if (ev.type == MappingNotify) {
                XRefreshKeyboardMapping(&ev.xmapping);
            }
        }
        return calls;
    }

    // Without detectable auto-repeat a held key sends a release immediately
    // followed by a press with the same time stamp.
    bool is_repeat(const XKeyEvent& release) {
        if (XEventsQueued(display_, QueuedAfterReading) == 0) return false;
        XEvent next;
        XPeekEvent(display_, &next);
        return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
    }

    // A release can be lost (the grab broken, a switch of virtual terminal);
    // while a press is held, the keyboard's real state is checked so that it
    // never stays down.
    void update_poll() {
        const bool want = engine_.any_held();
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
            auto more = s->read_events();
            calls.insert(calls.end(), more.begin(), more.end());
            auto lost = s->engine_.release_missing(
                [&](uint32_t key) { return key < 256 && (keys[key / 8] & (1 << (key % 8))) != 0; });
            calls.insert(calls.end(), lost.begin(), lost.end());
        }
        const bool keep = s->engine_.any_held();
        if (!keep) s->poll_ = 0;
        for (auto& [handler, state] : calls) handler(state);
        return keep ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    std::function<void(std::function<void()>)> run_on_main_;
    Display* display_ = nullptr;
    bool detectable_repeat_ = false;
    unsigned num_lock_mask_ = Mod2Mask;
    unsigned alt_mask_ = Mod1Mask;
    unsigned super_mask_ = Mod4Mask;
    guint watch_ = 0;
    guint poll_ = 0;
    guint idle_ = 0;
    std::vector<Grab> grabs_;
    ShortcutEngine engine_;
};

}  // namespace

std::unique_ptr<ShortcutService> make_x11_shortcut_service(std::function<void(std::function<void()>)> run_on_main,
                                                           const char* display_name) {
    return std::make_unique<X11ShortcutService>(std::move(run_on_main), display_name);
}

}  // namespace brivane::platform
