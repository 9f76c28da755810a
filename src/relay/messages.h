// The relay node's texts. The French ones reach the page (as command errors
// or as the relay's state); the English ones are refusals handed to the TURN
// library, which turns them into error responses.
#pragma once

#include <string_view>

namespace brivane::relay::text {

inline constexpr std::string_view https_unavailable = "HTTPS indisponible";
inline constexpr std::string_view backend_unreachable = "Backend injoignable";
inline constexpr std::string_view relay_not_configured = "Relais non configuré";
inline constexpr std::string_view key_invalid = "Clé invalide";
inline constexpr std::string_view issuer_incorrect = "Émetteur du relais incorrect";
inline constexpr std::string_view public_key_invalid = "Clé publique invalide";
inline constexpr std::string_view token_too_long = "Jeton trop long";
inline constexpr std::string_view signature_or_expiry_invalid = "Signature ou expiration du relais invalide";
inline constexpr std::string_view rights_invalid = "Droits du relais invalides";
inline constexpr std::string_view lease_not_authorised = "Bail non autorisé";

inline constexpr std::string_view turn_port_unavailable = "Port TURN indisponible";
inline constexpr std::string_view turn_start_failed = "Démarrage TURN impossible";

inline constexpr std::string_view unauthorized_peer = "unauthorized peer";
inline constexpr std::string_view invalid_username = "invalid username";
inline constexpr std::string_view expired_credentials = "expired credentials";
inline constexpr std::string_view policy_unavailable = "policy unavailable";
inline constexpr std::string_view relay_port_refused = "relay port refused";
inline constexpr std::string_view allocation_quota = "allocation quota";
inline constexpr std::string_view no_relay_port = "no relay port available";
inline constexpr std::string_view relay_closed = "relay closed";
inline constexpr std::string_view relay_stopped = "relay stopped";
inline constexpr std::string_view connected_disabled = "connected sockets disabled";

}  // namespace brivane::relay::text
