// The external-link opener: a page script that takes link clicks meant for a
// new window out of the web view, and the shell command that hands their
// address to the desktop's default handler.
#pragma once

#include <string>
#include <string_view>

#include "platform/bridge.h"

namespace brivane::platform::gtk {

inline constexpr std::string_view opener_command = "shell_open_link";
inline constexpr std::string_view opener_permission = "allow-shell-open-link";

// Runs in every top-level document.
const std::string& opener_script();

// The command's body: launches the address in the form it checked
// (platform/links.h).
Task<CommandResult> open_link(Invocation& inv);

}  // namespace brivane::platform::gtk
