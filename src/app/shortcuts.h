// The three global shortcuts of the voice page: push-to-talk, mute and
// deafen, armed from the preferences and reported to the main page as
// "brivane:native-shortcut" events.
#pragma once

#include <array>
#include <string_view>

#include "app/preferences.h"
#include "common/result.h"
#include "platform/shell.h"

namespace brivane::app {

inline constexpr std::string_view shortcut_event = "brivane:native-shortcut";
// In registration order.
inline constexpr std::array<std::string_view, 3> shortcut_actions = {"ptt", "mute", "deafen"};

// Makes the registered set match the preferences: all three or none. Any
// thread; the service does its work on the main thread.
Result<void> apply_shortcuts(platform::App& app, const Preferences& preferences);

// What a registered combination does on a key transition: raise the event
// in the main page (mute and deafen ignore releases).
void on_shortcut(platform::App& app, size_t action, bool pressed);

}  // namespace brivane::app
