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

// Call window and notifications.

// Wrist panel.

// Relay.

}  // namespace brivane::texts
