// Every sentence a page can see, in one place. Pages show these to the user
// as they stand, so they are French and never carry a library's diagnostics.
#pragma once

#include <string>
#include <string_view>

namespace brivane::texts {

// The shell and the command bridge.
// The guard's refusal; the permission layer and a call from a document that
// is no longer its window's use it too, so that a page sees one text.
inline constexpr std::string_view command_refused = "Commande réservée à l’application Brivane.";
inline constexpr std::string_view origin_unavailable = "Origine indisponible";
inline constexpr std::string_view no_window = "Cette vue n’appartient à aucune fenêtre.";
inline constexpr std::string_view internal_error = "Erreur interne de l’application.";
// What a window operation reports when the window or the shell has gone, or a
// script did not run in the page; a command may pass these on as they are.
inline constexpr std::string_view window_unavailable = "Fenêtre indisponible";
inline constexpr std::string_view script_failed = "Le script n’a pas pu s’exécuter dans la page.";
inline std::string command_not_found(std::string_view command) {
    return "Commande introuvable : " + std::string(command);
}
inline std::string bad_arguments(std::string_view command) {
    return "Arguments invalides pour la commande " + std::string(command) + ".";
}
inline std::string missing_argument(std::string_view command, std::string_view key) {
    return "Argument « " + std::string(key) + " » manquant pour la commande " + std::string(command) + ".";
}
inline std::string wrong_argument(std::string_view command, std::string_view key) {
    return "Argument « " + std::string(key) + " » invalide pour la commande " + std::string(command) + ".";
}
// Given by the page-side bridge itself, in the web process.
inline constexpr std::string_view arguments_not_serialisable =
    "Les arguments de cette commande ne peuvent pas être transmis.";
inline constexpr std::string_view handler_not_function = "Le gestionnaire d’événement doit être une fonction.";
inline constexpr std::string_view bad_listener_id = "Identifiant d’écoute invalide.";
inline constexpr std::string_view no_answer = "L’application n’a pas répondu.";
inline constexpr std::string_view page_unavailable = "Page indisponible";
// The external-link opener.
inline constexpr std::string_view link_refused = "Ce lien ne peut pas être ouvert.";
inline constexpr std::string_view link_failed = "Aucune application ne peut ouvrir ce lien.";

// Preferences and shortcuts.
inline constexpr std::string_view preferences_invalid = "Réglages invalides";
inline constexpr std::string_view preferences_unavailable = "Réglages indisponibles";
inline constexpr std::string_view shortcuts_not_distinct = "Choisissez trois raccourcis distincts et valides.";
inline constexpr std::string_view folder_unavailable = "Répertoire indisponible";
inline constexpr std::string_view save_failed = "Enregistrement impossible";
inline constexpr std::string_view shortcut_unknown = "Raccourci clavier non reconnu.";
inline constexpr std::string_view shortcuts_unavailable = "Raccourcis indisponibles";
inline constexpr std::string_view shortcut_taken = "Ce raccourci est déjà utilisé par une autre application.";

// Activity scan and presence.
inline constexpr std::string_view presence_token_invalid = "Jeton Presence invalide";
inline constexpr std::string_view presence_switched_off = "Activez la présence native avant l’appairage.";
inline constexpr std::string_view presence_origin_invalid = "Origine invalide";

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
inline constexpr std::string_view vr_bad_hand = "Poignet invalide";
inline constexpr std::string_view vr_slot_busy = "Overlay occupé";
inline constexpr std::string_view vr_no_thread = "Thread VR indisponible";
inline constexpr std::string_view vr_no_answer = "SteamVR n’a pas répondu. Lancez SteamVR puis réessayez.";
inline constexpr std::string_view vr_unavailable = "SteamVR n’est pas disponible. Lancez-le avant d’activer l’overlay.";
inline constexpr std::string_view vr_no_system = "Interface SteamVR indisponible";
inline constexpr std::string_view vr_no_overlay = "Interface overlay indisponible";
inline constexpr std::string_view vr_key_taken = "Overlay SteamVR déjà utilisé";
inline constexpr std::string_view vr_width_refused = "Taille VR refusée";
inline constexpr std::string_view vr_alpha_refused = "Opacité refusée";
inline constexpr std::string_view vr_overlay_lost = "SteamVR a perdu l’overlay";
inline constexpr std::string_view font_not_found = "Police système introuvable";
inline constexpr std::string_view font_unreadable = "Police système indisponible";
inline constexpr std::string_view font_invalid = "Police invalide";
// What the panel's picture says.
inline constexpr std::string_view panel_title = "BRIVANE";
inline constexpr std::string_view panel_no_call = "Ouvrez Brivane pour rejoindre un appel";
inline constexpr std::string_view panel_no_room = "Aucun appel";
inline constexpr std::string_view panel_deafened = "Casque coupé";
inline constexpr std::string_view panel_muted = "Micro coupé";
inline constexpr std::string_view panel_live = "Micro actif";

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
