#include "platform/gtk/notifications.h"

#include <libnotify/notify.h>

#include <mutex>

#include "platform/gtk/glib_ptr.h"

namespace brivane::platform::gtk {
namespace {

class LibnotifyService : public NotificationService {
public:
    explicit LibnotifyService(const std::string& app_name) { notify_init(app_name.c_str()); }

    Result<void> show(const std::string& title, const std::string& body) override {
        // libnotify keeps one connection to the service for the process and
        // makes it on first use: one caller at a time.
        std::lock_guard lock(mutex_);
        GRef<NotifyNotification> n(notify_notification_new(title.c_str(), body.c_str(), nullptr));
        if (!n) return error("cannot build a notification");
        GErrorHolder err;
        if (!notify_notification_show(n.get(), err.out()))
            return error(err && err.get()->message ? err.get()->message : "refused");
        return {};
    }

private:
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<NotificationService> make_libnotify_service(const std::string& app_name) {
    return std::make_unique<LibnotifyService>(app_name);
}

}  // namespace brivane::platform::gtk
