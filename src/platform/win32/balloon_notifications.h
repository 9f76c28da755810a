// Desktop notifications on Windows as notification-area balloons (which
// Windows 10 and later show as toasts): each notification adds an icon of
// its own to the notification area, shows its balloon, and the icon goes
// when the balloon times out, is clicked or is hidden.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "platform/notifications.h"

namespace brivane::platform::win32 {

// What a balloon can hold, in UTF-16 units without the terminator.
inline constexpr std::size_t balloon_title_units = std::size(NOTIFYICONDATAW{}.szInfoTitle) - 1;
inline constexpr std::size_t balloon_body_units = std::size(NOTIFYICONDATAW{}.szInfo) - 1;

// The text whole when it fits in units; else cut at a character boundary
// (never inside a surrogate pair) and ended with "…".
std::wstring fit_units(std::wstring_view text, std::size_t units);

// The notification area's one call, so that tests can see what is passed.
class NotifyIconCalls {
public:
    virtual ~NotifyIconCalls() = default;
    virtual bool call(DWORD message, NOTIFYICONDATAW& data) = 0;
};

// Shell_NotifyIconW itself.
std::unique_ptr<NotifyIconCalls> shell_notify_icon();

// The icon's tip names the application. Fails when its window cannot be made.
Result<std::unique_ptr<NotificationService>> make_balloon_service(
    const std::string& app_name, std::unique_ptr<NotifyIconCalls> calls = shell_notify_icon());

}  // namespace brivane::platform::win32
