// Every sentence a page can see, in one place. Pages show these to the user
// as they stand, so they are French and never carry a library's diagnostics.
#pragma once

#include <string_view>

namespace brivane::texts {

// The shell and the command bridge.

// Preferences and shortcuts.

// Activity scan and presence.

// Call window and notifications.

// Wrist panel.

// Relay.

// The relay's state, as desktop_relay_status reports it.
inline constexpr std::string_view relay_stopped = "stopped";
inline constexpr std::string_view relay_connecting = "connecting";
inline constexpr std::string_view relay_waiting = "waiting";
inline constexpr std::string_view relay_running = "running";
// Refusals of desktop_relay_start.
inline constexpr std::string_view relay_origin_invalid = "Origine invalide";
inline constexpr std::string_view relay_ipv4_required = "IPv4 publique requise";
inline constexpr std::string_view relay_settings_invalid = "IPv4 publique, port ≥1024 et limite de 1 à 10 Mbps requis.";
// Why a run ended, shown as its state.
inline constexpr std::string_view relay_token_expired = "Jeton expiré";
inline constexpr std::string_view relay_heartbeat_unavailable = "Heartbeat indisponible";
inline constexpr std::string_view relay_refused = "Autorisation du relais refusée";
inline constexpr std::string_view relay_heartbeat_invalid = "Heartbeat invalide";
inline constexpr std::string_view relay_lease_missing = "Bail absent";

}  // namespace brivane::texts
