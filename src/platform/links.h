// Which addresses the external-link opener hands to the system, and in what
// form: the one it checked, written out from its parsed parts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bridge.h"

namespace brivane::platform {

// The address as it will be launched, or nothing for anything but a plain
// http, https, mailto or tel address whose written form reads back the same.
std::optional<std::string> launchable_link(std::string_view address);

// The opener's command and its permission, which each shell serves.
inline constexpr std::string_view opener_command = "shell_open_link";
inline constexpr std::string_view opener_permission = "allow-shell-open-link";

// The opener's page script, run in every top-level document: takes link
// clicks meant for a new window out of the web view and hands their address
// to the opener's command.
const std::string& opener_script();

// The opener's command body around the system's launcher: takes the "url"
// argument, refuses what launchable_link refuses, and has `launch` hand the
// form it checked to the system on the main thread, without a worker
// waiting for it.
Task<CommandResult> open_checked_link(Invocation& inv, std::function<Result<void>(const std::string& link)> launch);

}  // namespace brivane::platform
