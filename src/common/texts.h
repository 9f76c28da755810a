// Every sentence a page can see, in one place. Pages show these to the user
// as they stand, so they are French and never carry a library's diagnostics.
#pragma once

#include <string_view>

namespace brivane::texts {

// The shell and the command bridge.

// Preferences and shortcuts.

// Activity scan and presence.

// Call window and notifications.
inline constexpr std::string_view overlay_state_too_large = "État trop volumineux";
inline constexpr std::string_view overlay_unavailable = "Overlay indisponible";
inline constexpr std::string_view overlay_show_failed = "Affichage impossible";
inline constexpr std::string_view overlay_hide_failed = "Masquage impossible";
inline constexpr std::string_view overlay_create_failed = "Création de l’overlay impossible";
inline constexpr std::string_view overlay_click_through_failed = "Mode transparent aux clics indisponible";
inline constexpr std::string_view overlay_action_refused = "Action vocale non autorisée";
inline constexpr std::string_view overlay_app_unavailable = "Application indisponible";
inline constexpr std::string_view overlay_action_failed = "Action impossible";
inline constexpr std::string_view call_window_origin_unavailable = "Origine indisponible";
inline constexpr std::string_view notification_too_long = "Notification trop longue";
inline constexpr std::string_view notification_refused = "Notifications refusées par le système";

// Wrist panel.

// Relay.

}  // namespace brivane::texts
