// Desktop notifications as the shell offers them: the service that shows
// one, and its stand-in for the pages' standard Notification interface.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/bridge.h"

namespace brivane::platform {

class NotificationService {
public:
    virtual ~NotificationService() = default;
    // Shows one notification with the service's defaults for everything but
    // the texts, which are the caller's as they came: the service shows them
    // whole and literal (see below). Waits for the system's answer: call it
    // off the runtime.
    virtual Result<void> show(const std::string& title, const std::string& body) = 0;
};

// A text as a notification can carry it: the protocols hold no NUL, so each
// one shows as U+FFFD and nothing after it is lost.
std::string notification_text(std::string_view text);

// A body for a service that reads markup in it: "&", "<" and ">" escaped, so
// that it shows as the page wrote it.
std::string escape_body_markup(std::string_view text);

// The service's own commands, behind the service's own permissions.
inline constexpr std::string_view notify_command = "shell_notify";
inline constexpr std::string_view notify_permission = "allow-shell-notify";
inline constexpr std::string_view permission_command = "shell_notification_permission";
inline constexpr std::string_view permission_permission = "allow-shell-notification-permission";

// Runs in every top-level document: a Notification that says it is granted
// and hands what it is asked to the two commands above.
const std::string& notification_script();

// Adds the two commands to the bridge.
void add_notification_shell_commands(Bridge& bridge);

}  // namespace brivane::platform
