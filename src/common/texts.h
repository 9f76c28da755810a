// Every sentence a page can see, in one place. Pages show these to the user
// as they stand, so they are French and never carry a library's diagnostics.
#pragma once

#include <string_view>

namespace brivane::texts {

// The shell and the command bridge.

// Preferences and shortcuts.

// Activity scan and presence.
inline constexpr std::string_view presence_token_invalid = "Jeton Presence invalide";
inline constexpr std::string_view presence_switched_off = "Activez la présence native avant l’appairage.";
inline constexpr std::string_view presence_origin_invalid = "Origine invalide";

// Call window and notifications.

// Wrist panel.

// Relay.

}  // namespace brivane::texts
