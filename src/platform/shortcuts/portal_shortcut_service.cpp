// Global shortcuts through the desktop portal's GlobalShortcuts interface on
// the session bus, for Wayland sessions without an X11 display.
//
// The portal binds a whole set of shortcuts to a session at once, so each
// registration opens a new session with every combination so far; the one
// before it is closed first. Press and release come from the portal's
// Activated and Deactivated signals, accepted only from the portal itself
// and for the current session.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shortcuts/portal_bus.h"
#include "platform/shortcuts/shortcut_service.h"

namespace brivane::platform {
namespace {

class PortalShortcutService final : public ShortcutService {
public:
    PortalShortcutService(std::unique_ptr<PortalBus> portal, std::function<void(std::function<void()>)> run_on_main)
        : portal_(std::move(portal)), bus_(portal_->connection()), run_on_main_(std::move(run_on_main)) {
        // Delivered on the default main context: the main thread.
        for (const char* name : {"Activated", "Deactivated"})
            signals_.push_back(g_dbus_connection_signal_subscribe(bus_, portal::name, portal::shortcuts_iface, name,
                                                                  portal::path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                  on_signal, this, nullptr));
        // A session that ends, or a portal that goes away, sends no more
        // releases: what is held ends then.
        signals_.push_back(g_dbus_connection_signal_subscribe(bus_, portal::name, portal::session_iface, "Closed",
                                                              nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_closed,
                                                              this, nullptr));
        signals_.push_back(g_dbus_connection_signal_subscribe(
            bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            portal::name, G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, this, nullptr));
    }

    ~PortalShortcutService() override {
        for (guint s : signals_) g_dbus_connection_signal_unsubscribe(bus_, s);
        close_session();
    }

    Result<void> register_shortcut(const Accelerator& combination, ShortcutHandler handler) override {
        std::lock_guard op(op_mutex_);
        std::vector<Entry> entries;
        {
            std::lock_guard lock(mutex_);
            for (const auto& e : entries_)
                if (e.combination == combination) return error(std::string(shortcut_errors::taken));
            entries = entries_;
        }
        for (auto& e : entries) e.held = false;  // the new session starts with nothing down
        entries.push_back(Entry{"shortcut-" + std::to_string(entries.size() + 1), combination, std::move(handler)});

        // What was bound so far goes with the old session; a press held in
        // it ends. When the new binding is refused, nothing stays bound.
        release_on_main(drop_all());
        auto session = portal_->create_session();
        if (session.empty()) return error(std::string(shortcut_errors::unavailable));
        std::vector<PortalShortcut> shortcuts;
        for (const auto& e : entries) shortcuts.push_back(PortalShortcut{e.id, e.combination});
        if (!portal_->bind(session, shortcuts)) {
            portal_->close(session);
            return error(std::string(shortcut_errors::taken));
        }
        auto owner = portal_->owner();
        std::lock_guard lock(mutex_);
        owner_ = std::move(owner);
        session_ = std::move(session);
        entries_ = std::move(entries);
        return {};
    }

    Result<void> unregister_all() override {
        std::lock_guard op(op_mutex_);
        release_on_main(drop_all());
        return {};
    }

private:
    struct Entry {
        std::string id;
        Accelerator combination;
        ShortcutHandler handler;
        bool held = false;
    };

    void release_on_main(std::vector<ShortcutHandler> ended) {
        if (ended.empty()) return;
        run_on_main_([&] {
            for (auto& h : ended) h(KeyState::Released);
        });
    }

    // Closes the session and forgets its shortcuts; gives the handlers of
    // held ones, whose release is still owed.
    std::vector<ShortcutHandler> drop_all() {
        std::vector<ShortcutHandler> ended;
        std::string session;
        {
            std::lock_guard lock(mutex_);
            for (auto& e : entries_)
                if (e.held) ended.push_back(e.handler);
            entries_.clear();
            session = std::exchange(session_, {});
        }
        if (!session.empty()) portal_->close(session);
        return ended;
    }

    void close_session() {
        std::lock_guard lock(mutex_);
        if (!session_.empty()) portal_->close(std::exchange(session_, {}));
    }

    static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
                          GVariant* parameters, gpointer data) {
        auto* self = static_cast<PortalShortcutService*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
        const gchar* session = nullptr;
        const gchar* id = nullptr;
        g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
        const bool pressed = std::string_view(signal) == "Activated";
        ShortcutHandler handler;
        {
            std::lock_guard lock(self->mutex_);
            if (self->owner_ != (sender ? sender : "")) return;
            if (self->session_ != session) return;  // a session already closed
            for (auto& e : self->entries_) {
                // A held combination gives no second press, nor a release
                // without a press.
                if (e.id != id || e.held == pressed) continue;
                e.held = pressed;
                handler = e.handler;
            }
        }
        if (handler) handler(pressed ? KeyState::Pressed : KeyState::Released);
    }

    static void on_closed(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar*,
                          GVariant*, gpointer data) {
        auto* self = static_cast<PortalShortcutService*>(data);
        self->forget_if([&] { return self->owner_ == (sender ? sender : "") && self->session_ == path; });
    }

    static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer data) {
        auto* self = static_cast<PortalShortcutService*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
        const gchar* new_owner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
        self->forget_if([&] { return self->owner_ != new_owner; });
    }

    // On the main thread: the session is gone when gone() says so (asked
    // under the lock); its held presses end.
    void forget_if(const std::function<bool()>& gone) {
        std::vector<ShortcutHandler> ended;
        {
            std::lock_guard lock(mutex_);
            if (session_.empty() || !gone()) return;
            for (auto& e : entries_)
                if (e.held) ended.push_back(e.handler);
            entries_.clear();
            session_.clear();
        }
        for (auto& h : ended) h(KeyState::Released);
    }

    std::unique_ptr<PortalBus> portal_;
    GDBusConnection* bus_;  // the portal's, for the signals
    std::function<void(std::function<void()>)> run_on_main_;
    std::vector<guint> signals_;
    std::mutex op_mutex_;  // one registration change at a time
    std::mutex mutex_;     // the session and its entries, shared with the signal handler
    std::string owner_;  // the portal that made the session
    std::string session_;
    std::vector<Entry> entries_;
};

}  // namespace

std::unique_ptr<ShortcutService> make_portal_shortcut_service(std::function<void(std::function<void()>)> run_on_main,
                                                              const char* bus_address) {
    auto portal = PortalBus::connect(bus_address);
    if (!portal) return nullptr;
    return std::make_unique<PortalShortcutService>(std::move(portal), std::move(run_on_main));
}

}  // namespace brivane::platform
