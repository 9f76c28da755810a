// The application manifest as the shell reads it at start-up: identity, the
// program's commands with their allow-/deny- permissions, the shell's own
// permission catalogue and the grants (capabilities).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace brivane::platform {

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string description;
    std::vector<std::string> icons;
};

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;  // label patterns; '*' matches any run of characters
    bool local = false;                // pages served by the asset protocol
    std::vector<std::string> remote;   // URL patterns; '*' matches any run of characters
    std::vector<std::string> permissions;
};

struct Manifest {
    Identity identity;
    std::vector<std::string> commands;
    std::vector<std::string> shell_permissions;
    std::vector<Capability> capabilities;

    bool has_command(std::string_view name) const;
    bool has_permission(std::string_view permission) const;
};

// "desktop_info" -> "allow-desktop-info" (and "deny-desktop-info").
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

// Reads the manifest text. Every granted permission must be in a catalogue.
Result<Manifest> parse_manifest(std::string_view text);

bool glob_match(std::string_view pattern, std::string_view text);

// Whether some grant gives `permission` to a window with this label showing
// this page. Remote patterns are matched against the normalised address
// (scheme://host[:port]/path[?query], without user information or fragment).
bool is_granted(const Manifest& manifest, std::string_view permission, std::string_view label,
                std::string_view page_url);

}  // namespace brivane::platform
