// How late push-to-talk ends: the delay from the X server taking a key
// release to the moment the page's event is raised, for the X11 shortcut
// service (raw XInput 2 events) beside a 50 ms keymap poll, the way releases
// were read before. Both run against one private Xvfb, in alternating rounds,
// with the server pinned to one core and this process to another; the keys
// are pressed and let go through XTest, each press held for a random while
// so that the poll's phase is random too.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/shortcuts/shortcut_service.h"
#include "shortcuts_main_loop.h"
#include "xvfb.h"

using namespace brivane::platform;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kPresses = 200;  // per side
constexpr int kRounds = 10;    // alternating, kPresses / kRounds presses each
constexpr int kPollMs = 50;

void pin(pid_t pid, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    (void)sched_setaffinity(pid, sizeof set, &set);
}

// The cores this process may use, so that the server and we take two.
std::vector<int> usable_cpus() {
    cpu_set_t set;
    std::vector<int> out;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set)) out.push_back(i);
    return out;
}

// When each transition was heard, as the page's event would be raised.
class Heard {
public:
    void mark(bool pressed) {
        std::lock_guard lock(mutex_);
        (pressed ? pressed_ : released_) = Clock::now();
        changed_.notify_all();
    }
    void reset() {
        std::lock_guard lock(mutex_);
        pressed_.reset();
        released_.reset();
    }
    std::optional<Clock::time_point> wait(bool pressed) {
        std::unique_lock lock(mutex_);
        auto& slot = pressed ? pressed_ : released_;
        changed_.wait_for(lock, 2s, [&] { return slot.has_value(); });
        return slot;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Clock::time_point> pressed_, released_;
};

// The release read off the keymap every 50 ms while the key is held.
class KeymapPoll {
public:
    KeymapPoll(const std::string& display, Heard& heard) : display_(XOpenDisplay(display.c_str())), heard_(heard) {
        if (display_) keycode_ = XKeysymToKeycode(display_, XK_space);
    }
    ~KeymapPoll() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    // On the main loop, when the press is heard.
    void start() {
        heard_.mark(true);
        timer_ = g_timeout_add(kPollMs, on_tick, this);
    }

private:
    static gboolean on_tick(gpointer self) {
        auto* s = static_cast<KeymapPoll*>(self);
        char keys[32];
        XQueryKeymap(s->display_, keys);
        if (keys[s->keycode_ / 8] & (1 << (s->keycode_ % 8))) return G_SOURCE_CONTINUE;
        s->heard_.mark(false);
        s->timer_ = 0;
        return G_SOURCE_REMOVE;
    }

    Display* display_;
    Heard& heard_;
    KeyCode keycode_ = 0;
    guint timer_ = 0;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
    std::vector<double> delays;
    int lost = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

}  // namespace

int main() {
    const auto cpus = usable_cpus();
    const bool pinned = cpus.size() >= 2;
    brivane::fixture::Xvfb server(pinned ? std::optional<int>(cpus[0]) : std::nullopt);
    if (server.name().empty()) {
        std::fprintf(stderr, "bench/shortcuts: Xvfb did not start\n");
        return 1;
    }
    if (pinned) pin(0, cpus[1]);  // this process, and the threads it starts

    brivane::platform::testing::MainLoop loop;
    Heard heard;
    std::unique_ptr<ShortcutService> service;
    loop.run([&] { service = make_x11_shortcut_service(loop.runner(), server.name().c_str()); });
    KeymapPoll poll(server.name(), heard);
    Display* keys = XOpenDisplay(server.name().c_str());
    if (!keys || !poll.ok()) {
        std::fprintf(stderr, "bench/shortcuts: cannot reach the X server\n");
        return 1;
    }
    const KeyCode ctrl = XKeysymToKeycode(keys, XK_Control_L), shift = XKeysymToKeycode(keys, XK_Shift_L),
                  space = XKeysymToKeycode(keys, XK_space);

    std::mt19937 random(7);
    std::uniform_int_distribution<int> hold_ms(20, 120);
    auto press_and_release = [&](Figures& f, const std::function<void()>& on_press) {
        heard.reset();
        XTestFakeKeyEvent(keys, ctrl, True, CurrentTime);
        XTestFakeKeyEvent(keys, shift, True, CurrentTime);
        XTestFakeKeyEvent(keys, space, True, CurrentTime);
        XSync(keys, False);
        if (on_press) on_press();
        const bool pressed = heard.wait(true).has_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms(random)));
        // Taken once the server has read the request: the release counts
        // from before it was sent, so the figure errs long, never short.
        const auto sent = Clock::now();
        XTestFakeKeyEvent(keys, space, False, CurrentTime);
        XSync(keys, False);
        auto released = pressed ? heard.wait(false) : std::nullopt;
        XTestFakeKeyEvent(keys, shift, False, CurrentTime);
        XTestFakeKeyEvent(keys, ctrl, False, CurrentTime);
        XSync(keys, False);
        if (released)
            f.delays.push_back(ms(*released - sent));
        else
            ++f.lost;
    };

    Figures ours, anchor;
    for (int round = 0; round < kRounds; ++round) {
        auto r = service->register_shortcut(*parse_accelerator("Control+Shift+Space"),
                                            [&](KeyState s) { heard.mark(s == KeyState::Pressed); });
        if (!r) {
            std::fprintf(stderr, "bench/shortcuts: %s\n", r.error().c_str());
            return 1;
        }
        for (int i = 0; i < kPresses / kRounds; ++i) press_and_release(ours, {});
        (void)service->unregister_all();
        for (int i = 0; i < kPresses / kRounds; ++i)
            press_and_release(anchor, [&] { loop.run([&] { poll.start(); }); });
    }
    loop.run([&] { service.reset(); });
    XCloseDisplay(keys);

    std::printf("release to page event over %d presses each%s\n", kPresses,
                pinned ? " (X server and bench on separate cores)" : "");
    std::printf("  raw events:    median %.2f ms, worst %.2f ms, lost %d\n", median(ours.delays), worst(ours.delays),
                ours.lost);
    std::printf("  %d ms poll:    median %.2f ms, worst %.2f ms, lost %d\n", kPollMs, median(anchor.delays),
                worst(anchor.delays), anchor.lost);
    std::printf("ratio release delay median: %.3f\n", median(ours.delays) / median(anchor.delays));
    std::printf("ratio release delay worst: %.3f\n", worst(ours.delays) / worst(anchor.delays));
    return ours.lost || anchor.lost ? 1 : 0;
}
