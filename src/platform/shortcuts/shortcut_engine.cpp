/*
 * Keeps each bound combination with a held flag; press and release flip the flag first and return
 * the handlers owed a call, which the caller runs once the state has settled.
 */
#include "platform/shortcuts/shortcut_engine.h"

#include <algorithm>

namespace brivane::platform {

Result<void> ShortcutEngine::add(uint32_t key, uint8_t modifiers, ShortcutHandler handler) {
    if (contains(key, modifiers)) return error(std::string(shortcut_errors::taken));
    bindings_.push_back(Binding{key, modifiers, std::move(handler)});
    return {};
}

bool ShortcutEngine::contains(uint32_t key, uint8_t modifiers) const {
    return std::any_of(bindings_.begin(), bindings_.end(),
                       [&](const Binding& b) { return b.key == key && b.modifiers == modifiers; });
}

ShortcutEngine::Calls ShortcutEngine::clear() {
    Calls calls;
    // Handlers can be moved out because the bindings are erased next; press and release copy
    // theirs, as the binding lives on.
    for (auto& b : bindings_)
        if (b.held) calls.emplace_back(std::move(b.handler), KeyState::Released);
    bindings_.clear();
    return calls;
}

ShortcutEngine::Calls ShortcutEngine::press(uint32_t key, uint8_t modifiers) {
    Calls calls;
    for (auto& b : bindings_) {
        // Modifiers must match exactly: a binding with modifiers 1 ignores its key pressed with 3.
        if (b.key != key || b.modifiers != modifiers || b.held) continue;
        b.held = true;
        calls.emplace_back(b.handler, KeyState::Pressed);
    }
    return calls;
}

ShortcutEngine::Calls ShortcutEngine::release(uint32_t key) {
    // Reports every other key as down, so only this key's held bindings end.
    return release_missing([key](uint32_t k) { return k != key; });
}

ShortcutEngine::Calls ShortcutEngine::release_missing(const std::function<bool(uint32_t)>& is_down) {
    Calls calls;
    for (auto& b : bindings_) {
        if (!b.held || is_down(b.key)) continue;
        b.held = false;
        calls.emplace_back(b.handler, KeyState::Released);
    }
    return calls;
}

bool ShortcutEngine::any_held() const {
    return std::any_of(bindings_.begin(), bindings_.end(), [](const Binding& b) { return b.held; });
}

}  // namespace brivane::platform
