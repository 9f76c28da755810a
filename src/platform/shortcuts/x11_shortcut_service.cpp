// Global shortcuts as passive key grabs on the root window of a connection of
// our own. Everything touching the connection runs on the main thread; the
// connection is watched from the default GLib main context. How the key
// events become presses and releases is in x11_key_tracker.cpp.
#include <glib-unix.h>
#include <glib.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/shortcuts/shortcut_engine.h"
#include "platform/shortcuts/shortcut_service.h"
#include "platform/shortcuts/x11_shortcuts.h"

namespace brivane::platform {
namespace {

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
        keyboard_.emplace(display_);
        tracker_.emplace(display_, *keyboard_, engine_);
        watch_ = g_unix_fd_add(ConnectionNumber(display_), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable,
                               this);
        XFlush(display_);
    }

    Result<void> add(const Accelerator& combination, ShortcutHandler handler) {
        if (!display_ || !watch_) return error(std::string(shortcut_errors::unavailable));
        const KeyCode keycode = keyboard_->keycode_of(combination);
        if (!keycode) return error(std::string(shortcut_errors::unavailable));
        // The server lets a client grab its own combination again silently.
        if (engine_.contains(keycode, combination.modifiers)) return error(std::string(shortcut_errors::taken));
        const bool granted = keyboard_->grab(keycode, combination.modifiers);
        schedule_pump();
        if (!granted) return error(std::string(shortcut_errors::taken));
        bindings_.push_back(Binding{combination, handler, keycode});
        return engine_.add(keycode, combination.modifiers, std::move(handler));
    }

    void ungrab_all() {
        for (const auto& b : bindings_)
            if (b.keycode) keyboard_->ungrab(b.keycode, b.combination.modifiers);
    }

    // The keys moved: every combination is grabbed again on the key that now
    // means it. A held press ends, since its key may be another one now; the
    // grab it activated holds the keyboard until that key goes up, and the
    // key's release stays ours. A combination whose new key another client
    // holds stays unarmed until the next change.
    ShortcutEngine::Calls regrab() {
        ungrab_all();
        auto calls = engine_.clear();
        keyboard_->read();
        for (auto& b : bindings_) {
            b.keycode = keyboard_->keycode_of(b.combination);
            if (!b.keycode || engine_.contains(b.keycode, b.combination.modifiers) ||
                !keyboard_->grab(b.keycode, b.combination.modifiers)) {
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

    ShortcutEngine::Calls read_events() {
        ShortcutEngine::Calls calls;
        if (!watch_) return calls;  // the connection is gone
        bool remap = false;
        // Bounded by what the server has sent so far.
        while (XPending(display_) > 0) {
            XEvent ev;
            XNextEvent(display_, &ev);
            if (!tracker_->handle(ev, calls)) keyboard_->notice(ev, remap);
        }
        // One regrab for a burst of notifications: a new map sends several.
        if (remap) append(calls, regrab());
        return calls;
    }

    // Without raw events a release can be lost (the grab broken, a switch of
    // virtual terminal); while a press is held, the keyboard's real state is
    // checked so that it never stays down.
    void update_poll() {
        const bool want = !tracker_->raw() && engine_.any_held();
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
            s->tracker_->polled(down);
            append(calls, s->engine_.release_missing(down));
        }
        const bool keep = s->engine_.any_held();
        if (!keep) s->poll_ = 0;
        for (auto& [handler, state] : calls) handler(state);
        return keep ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    std::function<void(std::function<void()>)> run_on_main_;
    Display* display_ = nullptr;
    guint watch_ = 0;
    guint poll_ = 0;
    guint idle_ = 0;
    std::vector<Binding> bindings_;
    ShortcutEngine engine_;
    // Made once the display is open.
    std::optional<X11Keyboard> keyboard_;
    std::optional<X11KeyTracker> tracker_;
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
