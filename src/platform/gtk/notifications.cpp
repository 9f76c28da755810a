#include "platform/gtk/notifications.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <cstring>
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
        // The title is plain text in this protocol; the body is markup for
        // a service that says so.
        const std::string summary = notification_text(title);
        std::string text = notification_text(body);
        if (reads_body_markup()) text = escape_body_markup(text);
        GRef<NotifyNotification> n(notify_notification_new(summary.c_str(), text.c_str(), nullptr));
        if (!n) return error("cannot build a notification");
        GErrorHolder err;
        if (!notify_notification_show(n.get(), err.out()))
            return error(err && err.get()->message ? err.get()->message : "refused");
        return {};
    }

private:
    // Asked at every show: the service may have been replaced since. One
    // that cannot be asked is taken to read markup, which costs only looks.
    // Asked over our own call, as libnotify's prints a warning on failure.
    static bool reads_body_markup() {
        GErrorHolder err;
        GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
        if (!bus) return true;
        GVariant* caps = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!caps) return true;
        GVariantIter* names = nullptr;
        g_variant_get(caps, "(as)", &names);
        bool markup = false;
        const gchar* name = nullptr;
        while (g_variant_iter_loop(names, "&s", &name)) markup = markup || std::strcmp(name, "body-markup") == 0;
        g_variant_iter_free(names);
        g_variant_unref(caps);
        return markup;
    }

    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<NotificationService> make_libnotify_service(const std::string& app_name) {
    return std::make_unique<LibnotifyService>(app_name);
}

}  // namespace brivane::platform::gtk
