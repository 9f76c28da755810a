#include "platform/gtk/notifications.h"

#include <libnotify/notify.h>

#include <mutex>

namespace brivane::platform::gtk {
namespace {

class LibnotifyService : public NotificationService {
public:
    explicit LibnotifyService(const std::string& app_name) { notify_init(app_name.c_str()); }

    Result<void> show(const std::string& title, const std::string& body) override {
        // libnotify keeps one connection to the service for the process and
        // makes it on first use: one caller at a time.
        std::lock_guard lock(mutex_);
        NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
        if (!n) return error("cannot build a notification");
        GError* err = nullptr;
        const bool shown = notify_notification_show(n, &err);
        std::string why = err && err->message ? err->message : "refused";
        if (err) g_error_free(err);
        g_object_unref(n);
        if (!shown) return error(std::move(why));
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
