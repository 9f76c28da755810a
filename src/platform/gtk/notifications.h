// Desktop notifications on the freedesktop notification service (libnotify).
#pragma once

#include <memory>
#include <string>

#include "platform/notifications.h"

namespace brivane::platform::gtk {

// Names the application to the notification service; nothing is sent yet.
std::unique_ptr<NotificationService> make_libnotify_service(const std::string& app_name);

}  // namespace brivane::platform::gtk
