// The call window: the call state the page pushes (its strict reader, its
// limits and its ordered writer), the window itself, and the check that a
// call really comes from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/overlay_state.h"
#include "platform/shell.h"

namespace brivane::app {

inline constexpr std::string_view overlay_label = "overlay";
inline constexpr std::string_view overlay_event = "brivane:overlay";
inline constexpr std::string_view call_window_action_event = "brivane:call-window-action";

// Exactly the six keys, `room`, `muted`, `deafened` and `speakers` required,
// `ping` an unsigned 32-bit integer or null, `notice` a text or null.
std::optional<OverlayState> read_overlay_state(const Json& object);
// Byte limits, checked room, speaker count, each speaker, notice.
bool overlay_state_within_limits(const OverlayState& state);
// Compact, keys in field order, absent `ping` and `notice` as null.
std::string write_overlay_state(const OverlayState& state);

// The call window as it is built: label, page, size, place, stacking.
platform::WindowSettings overlay_window_settings();

// Whether a call made by the window with this label, from the document at
// this address, comes from the call window on our own pages.
bool is_call_window_caller(std::string_view label, std::string_view document_url);
// Whether `action` is one of the call window's four buttons.
bool is_call_window_action(std::string_view action);
// The script that raises the action in the main page.
std::string call_window_action_script(std::string_view action);

}  // namespace brivane::app
