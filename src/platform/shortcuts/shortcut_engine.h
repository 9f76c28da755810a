// The combination logic behind a shortcut service, free of any window
// system: the backend feeds it raw key transitions (a key number of its own
// and the modifiers held) and calls the handlers it hands back. It turns
// repeated presses of a held combination into nothing, and ends a held press
// whose release never arrived once the backend sees the key is up.
//
// Not thread-safe: one thread (the main thread) feeds it.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/shortcuts/shortcut_service.h"

namespace brivane::platform {

class ShortcutEngine {
public:
    // Handlers to call, in order, after the engine's state has moved.
    using Calls = std::vector<std::pair<ShortcutHandler, KeyState>>;

    // Fails with shortcut_errors::taken when the key and modifiers are
    // already bound.
    Result<void> add(uint32_t key, uint8_t modifiers, ShortcutHandler handler);
    bool contains(uint32_t key, uint8_t modifiers) const;
    // Drops every binding; a held one is released.
    Calls clear();

    Calls press(uint32_t key, uint8_t modifiers);
    // A release ends the held press of that key whatever the modifiers are
    // by then: letting go of Shift before Space must not leave it down.
    Calls release(uint32_t key);
    // Ends the held presses whose key is_down says is up.
    Calls release_missing(const std::function<bool(uint32_t key)>& is_down);

    bool any_held() const;

private:
    struct Binding {
        uint32_t key;
        uint8_t modifiers;
        ShortcutHandler handler;
        bool held = false;
    };
    std::vector<Binding> bindings_;
};

}  // namespace brivane::platform
