// The pieces of the X11 shortcut service, all used on the main thread on one
// connection: the keyboard as the server describes it, with the passive
// grabs that stand for combinations, and the tracking of which key events
// are ours. The service (x11_shortcut_service.cpp) ties them to GLib.
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>

#include "platform/shortcuts/accelerator.h"
#include "platform/shortcuts/keymap.h"
#include "platform/shortcuts/shortcut_engine.h"

namespace brivane::platform {

inline void append(ShortcutEngine::Calls& to, ShortcutEngine::Calls more) {
    for (auto& c : more) to.push_back(std::move(c));
}

// The modifier masks, the key map of the active layout and the grabs on the
// root window.
class X11Keyboard {
public:
    // Asks for the notifications of a changed map and reads the keyboard.
    explicit X11Keyboard(Display* display);

    // The modifier masks and the key map, read again after every change.
    void read();
    // True when ev is a notification about the keyboard; moved is then set
    // when the keys may mean other things now.
    bool notice(XEvent& ev, bool& moved);

    // 0 while no key of the map fits.
    KeyCode keycode_of(const Accelerator& combination) const;
    // All lock variants or none; false when another client holds one.
    bool grab(KeyCode keycode, uint8_t modifiers);
    void ungrab(KeyCode keycode, uint8_t modifiers);

    uint8_t modifiers_of(unsigned state) const;
    // The core modifier bits the key holds down.
    unsigned mask_of_key(uint32_t key) const { return key < 256 ? mod_mask_of_key_[key] : 0; }

private:
    void read_modifier_masks();
    Keymap read_keymap();
    unsigned x_mask(uint8_t modifiers) const;
    std::array<unsigned, 4> lock_variants() const;

    Display* display_;
    bool xkb_ = false;
    int xkb_event_ = 0;
    int group_ = 0;
    unsigned num_lock_mask_ = Mod2Mask;
    unsigned alt_mask_ = Mod1Mask;
    unsigned super_mask_ = Mod4Mask;
    std::array<unsigned, 256> mod_mask_of_key_{};
    Keymap keymap_;
};

// Feeds the engine the presses and releases of its combinations' keys, from
// the server's raw events where it has them and from the grabs, and hands
// every other key event a grab took to the window with the focus.
class X11KeyTracker {
public:
    // Asks for raw key events.
    X11KeyTracker(Display* display, const X11Keyboard& keyboard, ShortcutEngine& engine);

    // Whether raw events arrive; without them a release can be lost.
    bool raw() const { return xi2_; }
    // True when ev was a key event, handled.
    bool handle(XEvent& ev, ShortcutEngine::Calls& calls);
    // The keys down() says are up were let go.
    void polled(const std::function<bool(uint32_t key)>& down);

private:
    void select_raw_events();
    void on_raw(XEvent& ev, ShortcutEngine::Calls& calls);
    void on_press(XEvent& ev, ShortcutEngine::Calls& calls);
    void on_release(XEvent& ev, ShortcutEngine::Calls& calls);
    bool any_swallowed_down() const;
    unsigned raw_state() const;
    void pass_on(XEvent& ev);
    bool is_repeat(const XKeyEvent& release);

    Display* display_;
    const X11Keyboard& keyboard_;
    ShortcutEngine& engine_;
    bool detectable_repeat_ = false;
    bool xi2_ = false;
    int xi_opcode_ = 0;
    // Keys whose press the grab took for a combination: their repeats and
    // release are ours. True once the raw release was seen.
    std::map<uint32_t, bool> swallowed_;
    bool holding_ = false;  // the keyboard grab is an explicit one of ours
    // The keys down, as the raw events say.
    std::bitset<256> down_;
};

}  // namespace brivane::platform
