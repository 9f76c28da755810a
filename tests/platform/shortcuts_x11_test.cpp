// The X11 service against a private Xvfb server, with xdotool pressing keys
// and a second client holding combinations.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/shortcuts/shortcut_service.h"
#include "shortcuts_main_loop.h"
#include "xvfb.h"

namespace brivane::platform {
namespace {

using namespace std::chrono_literals;

// One Xvfb for the whole binary.
class XServer : public fixture::Xvfb {
public:
    // xdotool against this display; true when it ran fine.
    bool xdotool(const std::string& args) const {
        std::string cmd = "DISPLAY=" + name() + " timeout 10 xdotool " + args;
        return std::system(cmd.c_str()) == 0;
    }
};

XServer& server() {
    static XServer s;
    return s;
}

using testing::MainLoop;

// Another X client, holding grabs of its own. Xlib's error handler is one
// for the whole process, and the service sets it on the main thread while it
// grabs: this client's grabs run on that thread too.
class OtherClient {
public:
    OtherClient(const std::string& display, MainLoop& loop) : display_(XOpenDisplay(display.c_str())), loop_(loop) {}
    ~OtherClient() {
        if (display_) XCloseDisplay(display_);
    }
    static int ignore(Display*, XErrorEvent*) {
        failed_ = true;
        return 0;
    }
    // True when the grab was granted.
    bool grab(KeySym sym, unsigned mask) {
        bool granted = false;
        loop_.run([&] {
            XSync(display_, False);
            failed_ = false;
            auto previous = XSetErrorHandler(ignore);
            XGrabKey(display_, XKeysymToKeycode(display_, sym), mask, DefaultRootWindow(display_), True,
                     GrabModeAsync, GrabModeAsync);
            XSync(display_, False);
            XSetErrorHandler(previous);
            granted = !failed_;
        });
        return granted;
    }
    void ungrab(KeySym sym, unsigned mask) {
        XUngrabKey(display_, XKeysymToKeycode(display_, sym), mask, DefaultRootWindow(display_));
        XSync(display_, False);
    }
    bool ok() const { return display_ != nullptr; }

private:
    Display* display_;
    MainLoop& loop_;
    static inline bool failed_ = false;
};

// A focused window of another client (the game), recording the focus
// changes and key events that reach it.
class FocusedWindow {
public:
    explicit FocusedWindow(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 50, 50, 0, 0, 0);
        XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask);
        XMapWindow(display_, window_);
        for (int i = 0; i < 200; ++i) {  // until it is mapped, at most two seconds
            XEvent ev;
            if (XCheckTypedWindowEvent(display_, window_, MapNotify, &ev)) break;
            std::this_thread::sleep_for(10ms);
        }
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
        (void)take();  // its own focus-in
    }
    ~FocusedWindow() {
        if (display_) XCloseDisplay(display_);
    }
    // What reached it since the last call: "out:grab", "in:ungrab", "e+",
    // "space-" and so on.
    std::vector<std::string> take() {
        XSync(display_, False);
        std::vector<std::string> seen;
        while (XPending(display_) > 0) {
            XEvent ev;
            XNextEvent(display_, &ev);
            if (ev.type == FocusIn || ev.type == FocusOut) {
                const int mode = ev.xfocus.mode;
                seen.push_back(std::string(ev.type == FocusIn ? "in:" : "out:") +
                               (mode == NotifyGrab ? "grab" : mode == NotifyUngrab ? "ungrab" : "normal"));
            } else if (ev.type == KeyPress || ev.type == KeyRelease) {
                const char* name = XKeysymToString(XLookupKeysym(&ev.xkey, 0));
                seen.push_back(std::string(name ? name : "?") + (ev.type == KeyPress ? "+" : "-"));
            }
        }
        return seen;
    }
    bool grab_keyboard() {
        const bool ok = XGrabKeyboard(display_, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
        XSync(display_, False);
        return ok;
    }
    void ungrab_keyboard() {
        XUngrabKeyboard(display_, CurrentTime);
        XSync(display_, False);
    }
    int presses_of(const std::string& name) {
        int n = 0;
        for (const auto& s : take()) n += s == name + "+";
        return n;
    }
    bool ok() const { return display_ != nullptr; }

private:
    Display* display_;
    Window window_ = 0;
};

class X11Shortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        if (server().name().empty()) GTEST_SKIP() << "Xvfb did not start";
        service = make_x11_shortcut_service([this](std::function<void()> fn) { loop.run(std::move(fn)); },
                                            server().name().c_str());
    }
    void TearDown() override {
        if (service) loop.run([this] { service.reset(); });
    }

    ShortcutHandler recorder(std::string name) {
        return [this, name](KeyState s) {
            std::lock_guard lock(mutex);
            heard.push_back(name + (s == KeyState::Pressed ? "+" : "-"));
            changed.notify_all();
        };
    }
    void add(const char* text, std::string name) {
        auto a = parse_accelerator(text);
        ASSERT_TRUE(a.ok()) << text;
        auto r = service->register_shortcut(*a, recorder(std::move(name)));
        ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    }
    // Waits (at most five seconds) until this many transitions were heard.
    std::vector<std::string> wait_for(size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 5s, [&] { return heard.size() >= count; });
        return heard;
    }
    // Key events reach us in order, so once the mute press after a sequence
    // is heard, everything the sequence caused has been heard too.
    std::vector<std::string> settle() {
        size_t before;
        {
            // Releases are read off the keyboard's state a moment after the
            // keys go up: first wait (at most five seconds) until every
            // press heard so far has its release.
            std::unique_lock lock(mutex);
            changed.wait_for(lock, 5s, [&] {
                long balance = 0;
                for (const auto& h : heard) balance += h.back() == '+' ? 1 : -1;
                return balance == 0;
            });
            before = heard.size();
        }
        EXPECT_TRUE(server().xdotool("keydown ctrl+shift+m keyup ctrl+shift+m"));
        auto all = wait_for(before + 2);
        std::vector<std::string> seen(all.begin(), all.begin() + long(std::min(before, all.size())));
        EXPECT_EQ(std::vector<std::string>(all.begin() + long(std::min(before, all.size())), all.end()),
                  (std::vector<std::string>{"mute+", "mute-"}));
        return seen;
    }

    MainLoop loop;
    std::unique_ptr<ShortcutService> service;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> heard;
};

TEST_F(X11Shortcuts, HeldCombinationGivesOnePressAndOneRelease) {
    add("Control+Shift+Space", "ptt");
    add("Control+Shift+KeyM", "mute");
    ASSERT_TRUE(server().xdotool("keydown ctrl+shift+space"));
    // More presses of the held key, as a key repeat sends them.
    ASSERT_TRUE(server().xdotool("keydown space keydown space keydown space"));
    ASSERT_TRUE(server().xdotool("keyup ctrl keyup shift keyup space"));
    EXPECT_EQ(settle(), (std::vector<std::string>{"ptt+", "ptt-"}));
}

TEST_F(X11Shortcuts, TheFocusedWindowKeepsItsKeysWhilePushToTalkIsHeld) {
    add("Control+Shift+Space", "ptt");
    add("Control+Shift+KeyM", "mute");
    FocusedWindow game(server().name());
    ASSERT_TRUE(game.ok());
    ASSERT_TRUE(server().xdotool("keydown ctrl+shift+space"));
    EXPECT_EQ(wait_for(1), std::vector<std::string>{"ptt+"});
    ASSERT_TRUE(server().xdotool("key e key e"));
    ASSERT_TRUE(server().xdotool("keyup space keyup shift keyup ctrl"));
    EXPECT_EQ(settle(), (std::vector<std::string>{"ptt+", "ptt-"}));
    EXPECT_EQ(game.presses_of("e"), 2);
}

// Held past the repeat delay, push-to-talk costs the focused window one
// grab-mode focus pair: no repeats, no release of a key it never saw go
// down, and a key typed meanwhile still reaches it.
TEST_F(X11Shortcuts, AHeldPushToTalkCostsTheFocusedWindowOneGrabPair) {
    add("Control+Shift+Space", "ptt");
    add("Control+Shift+KeyM", "mute");
    FocusedWindow game(server().name());
    ASSERT_TRUE(game.ok());
    ASSERT_TRUE(server().xdotool("keydown ctrl+shift+space sleep 0.8 key e sleep 0.5 keyup space keyup shift keyup ctrl"));
    EXPECT_EQ(wait_for(2), (std::vector<std::string>{"ptt+", "ptt-"}));
    EXPECT_EQ(game.take(), (std::vector<std::string>{"Control_L+", "Shift_L+", "out:grab", "e+", "e-", "in:ungrab",
                                                    "Shift_L-", "Control_L-"}));
    EXPECT_EQ(settle(), (std::vector<std::string>{"ptt+", "ptt-"}));
}

// Mute pressed during push-to-talk and let go after it: the keyboard stays
// ours until both keys are up, so the game sees neither, and still one pair.
TEST_F(X11Shortcuts, AShortcutLetGoAfterPushToTalkStaysAwayFromTheGame) {
    add("Control+Shift+Space", "ptt");
    add("Control+Shift+KeyM", "mute");
    add("Control+Shift+KeyD", "deafen");
    FocusedWindow game(server().name());
    ASSERT_TRUE(game.ok());
    ASSERT_TRUE(server().xdotool("keydown ctrl+shift+space keydown m keyup space key e keyup m keyup shift keyup ctrl"));
    EXPECT_EQ(wait_for(4), (std::vector<std::string>{"ptt+", "mute+", "ptt-", "mute-"}));
    EXPECT_EQ(game.take(), (std::vector<std::string>{"Control_L+", "Shift_L+", "out:grab", "e+", "e-", "in:ungrab",
                                                    "Shift_L-", "Control_L-"}));
    EXPECT_EQ(settle(), (std::vector<std::string>{"ptt+", "mute+", "ptt-", "mute-"}));
}

// A new map while push-to-talk is held ends the press at once, and the
// key's later release still never reaches the focused window.
TEST_F(X11Shortcuts, ANewMapWhileHeldEndsThePressAndKeepsTheReleaseAway) {
    add("Control+Shift+Space", "ptt");
    add("Control+Shift+KeyM", "mute");
    FocusedWindow game(server().name());
    ASSERT_TRUE(game.ok());
    ASSERT_TRUE(server().xdotool("keydown ctrl+shift+space"));
    ASSERT_EQ(wait_for(1), std::vector<std::string>{"ptt+"});
    ASSERT_EQ(std::system(("DISPLAY=" + server().name() + " timeout 10 setxkbmap us").c_str()), 0);
    EXPECT_EQ(wait_for(2), (std::vector<std::string>{"ptt+", "ptt-"}));
    ASSERT_TRUE(server().xdotool("keyup space keyup shift keyup ctrl"));
    EXPECT_EQ(settle(), (std::vector<std::string>{"ptt+", "ptt-"}));
    for (const auto& seen : game.take()) EXPECT_NE(seen, "space-");
}

// A layout change while armed moves a letter's grab to the key that types
// it; "Semicolon" stays where it sits. No registration in between.
TEST_F(X11Shortcuts, LettersFollowTheLayoutAndOtherKeysTheirPlace) {
    add("Control+Shift+KeyM", "mute");
    add("Control+Shift+Semicolon", "semicolon");
    struct Case {
        const char* layout;
        const char* keys;  // by keysym, on that layout
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"fr", "ctrl+shift+m", {"mute+", "mute-"}},
        {"fr", "ctrl+shift+comma", {}},  // where M sits on a US keyboard
        {"us", "ctrl+shift+m", {"mute+", "mute-"}},
        {"us", "ctrl+shift+semicolon", {"semicolon+", "semicolon-"}},
    };
    std::string layout = "us";
    for (const auto& c : cases) {
        if (layout != c.layout) {
            layout = c.layout;
            ASSERT_EQ(std::system(("DISPLAY=" + server().name() + " timeout 10 setxkbmap " + layout).c_str()), 0);
        }
        // The grabs move once the service has read the new map: another
        // client finds the letter taken (at most five seconds).
        OtherClient other(server().name(), loop);
        for (int i = 0; i < 100 && other.grab(XK_m, ControlMask | ShiftMask); ++i) {
            other.ungrab(XK_m, AnyModifier);
            std::this_thread::sleep_for(50ms);
        }
        {
            std::lock_guard lock(mutex);
            heard.clear();
        }
        ASSERT_TRUE(server().xdotool(std::string("keydown ") + c.keys + " keyup " + c.keys)) << c.layout;
        EXPECT_EQ(settle(), c.heard) << c.layout << " " << c.keys;
    }
}

// A full-screen game may hold the whole keyboard: no passive grab fires
// then, yet push-to-talk must still be heard.
TEST_F(X11Shortcuts, AGameHoldingTheKeyboardStillLeavesPushToTalkWorking) {
    add("Control+Shift+Space", "ptt");
    add("Control+Shift+KeyM", "mute");
    FocusedWindow game(server().name());
    ASSERT_TRUE(game.ok());
    ASSERT_TRUE(game.grab_keyboard());
    ASSERT_TRUE(server().xdotool("keydown ctrl+shift+space sleep 0.1 keyup space keyup shift keyup ctrl"));
    EXPECT_EQ(wait_for(2), (std::vector<std::string>{"ptt+", "ptt-"}));
    game.ungrab_keyboard();
    EXPECT_EQ(settle(), (std::vector<std::string>{"ptt+", "ptt-"}));
}

TEST_F(X11Shortcuts, LockKeysDoNotHideTheCombination) {
    add("Control+Shift+Space", "ptt");
    add("Control+Shift+KeyM", "mute");
    const char* locks[] = {"Caps_Lock", "Num_Lock", "Caps_Lock Num_Lock"};
    for (const char* lock : locks) {
        ASSERT_TRUE(server().xdotool(std::string("key ") + lock));
        ASSERT_TRUE(server().xdotool("keydown ctrl+shift+space keyup ctrl+shift+space"));
        auto seen = settle();
        ASSERT_TRUE(server().xdotool(std::string("key ") + lock));  // back off
        ASSERT_GE(seen.size(), 2u) << lock;
        EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()), (std::vector<std::string>{"ptt+", "ptt-"}))
            << lock;
    }
}

TEST_F(X11Shortcuts, CombinationHeldByAnotherClientFailsAndLeavesNoGrab) {
    OtherClient other(server().name(), loop);
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other.grab(XK_d, ControlMask | ShiftMask));

    auto deafen = parse_accelerator("Control+Shift+KeyD");
    auto r = service->register_shortcut(*deafen, recorder("deafen"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Ce raccourci est déjà utilisé par une autre application.");
    // The lock-key variants we did get were given back.
    EXPECT_TRUE(other.grab(XK_d, ControlMask | ShiftMask | LockMask));
    EXPECT_TRUE(other.grab(XK_d, ControlMask | ShiftMask | Mod2Mask));
    other.ungrab(XK_d, AnyModifier);
}

TEST_F(X11Shortcuts, SameCombinationTwiceIsTaken) {
    add("Control+Shift+KeyM", "mute");
    auto again = parse_accelerator("ctrl+shift+m");
    auto r = service->register_shortcut(*again, recorder("again"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Ce raccourci est déjà utilisé par une autre application.");
}

TEST_F(X11Shortcuts, UnregisterAllFreesTheCombinationsAndEndsAHeldPress) {
    add("Control+Shift+Space", "ptt");
    add("Control+Shift+KeyD", "deafen");
    ASSERT_TRUE(server().xdotool("keydown ctrl+shift+space"));
    ASSERT_EQ(wait_for(1), (std::vector<std::string>{"ptt+"}));

    ASSERT_TRUE(service->unregister_all().ok());
    EXPECT_EQ(wait_for(2), (std::vector<std::string>{"ptt+", "ptt-"}));
    ASSERT_TRUE(server().xdotool("keyup ctrl+shift+space"));

    OtherClient other(server().name(), loop);
    ASSERT_TRUE(other.ok());
    EXPECT_TRUE(other.grab(XK_space, ControlMask | ShiftMask));
    EXPECT_TRUE(other.grab(XK_d, ControlMask | ShiftMask | LockMask));
    other.ungrab(XK_space, AnyModifier);
    other.ungrab(XK_d, AnyModifier);

    // Registering again after unregistering works.
    add("Control+Shift+Space", "ptt");
}

TEST(X11ShortcutsWithoutDisplay, RegistrationFailsAndUnregisteringSucceeds) {
    MainLoop loop;
    auto service = make_x11_shortcut_service([&](std::function<void()> fn) { loop.run(std::move(fn)); }, ":65000");
    auto r = service->register_shortcut(*parse_accelerator("Control+Shift+Space"), [](KeyState) {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Raccourcis indisponibles");
    EXPECT_TRUE(service->unregister_all().ok());
    loop.run([&] { service.reset(); });
}

}  // namespace
}  // namespace brivane::platform
