// The command bridge: the table of commands the pages may call, the caller
// guard every command runs, and the way native code raises DOM events in the
// main page.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "platform/bridge.h"
#include "platform/shell.h"

namespace brivane::app {

// One short French sentence; it rejects the page's promise unchanged.
using CommandError = Error;
using platform::CommandBody;
using platform::CommandResult;
using platform::Invocation;

inline constexpr std::string_view main_label = "main";
inline constexpr int bridge_protocol = 1;

// Accepts the main window on the service origin only: judges a window label
// and the committed address of the document that called.
Result<void> check_caller(std::string_view label, std::string_view document_url);
// The guard for a command call, what every command runs: judges the calling
// document as it was when the call arrived, without asking the window.
Result<void> check_caller(const Invocation& inv);
// The guard on a window as it is now (its committed document), for a command
// that judges another window than the caller's; gives the document that
// passed, so that what follows reaches that one alone.
Task<Result<platform::Document>> check_caller(platform::Window& window);
// The calling document's origin, scheme://host[:port]; none when its address
// has no host.
std::optional<std::string> caller_origin(const Invocation& inv);

// Raises a CustomEvent with this detail on the main page's window; silent
// when there is no main window or the script fails. Does not wait.
void dispatch_page_event(platform::App& app, std::string_view name, const Json& detail);
// The script that dispatch_page_event evaluates.
std::string page_event_script(std::string_view name, const Json& detail);

using CommandTable = std::map<std::string, CommandBody, std::less<>>;
// Each area of the program adds the commands it serves.
void add_info_commands(CommandTable& table);
void add_preferences_commands(CommandTable& table);  // preferences.cpp
void add_scan_commands(CommandTable& table);         // scan_command.cpp
void add_presence_commands(CommandTable& table);     // presence_command.cpp
void add_vr_commands(CommandTable& table);           // vr_overlay.cpp
void add_relay_commands(CommandTable& table);        // relay_commands.cpp
void add_overlay_commands(CommandTable& table);       // overlay.cpp
void add_notification_commands(CommandTable& table);  // notifications.cpp

// The commands served by this build; names not in it are "not found".
const CommandTable& command_table();
std::optional<CommandBody> find_command(std::string_view name);

}  // namespace brivane::app
