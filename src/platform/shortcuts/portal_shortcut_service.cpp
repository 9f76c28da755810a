// Global shortcuts through the desktop portal's GlobalShortcuts interface on
// the session bus, for Wayland sessions without an X11 display.
//
// The portal binds a whole set of shortcuts to a session at once, so each
// registration opens a new session with every combination so far; the one
// before it is closed first. Press and release come from the portal's
// Activated and Deactivated signals, accepted only from the portal itself
// and for the current session.
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shortcuts/shortcut_service.h"

namespace brivane::platform {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* shortcuts_iface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* request_iface = "org.freedesktop.portal.Request";
constexpr const char* session_iface = "org.freedesktop.portal.Session";
// Shown by the desktop beside each shortcut it asks the user about.
constexpr std::string_view description_prefix = "Brivane : ";

constexpr int call_timeout_ms = 10'000;
// Binding may wait on the user, in a dialog of the desktop's.
constexpr int bind_timeout_ms = 120'000;

// The freedesktop trigger syntax for shortcuts: modifiers, then the
// keysym name of the key ("CTRL+SHIFT+space").
std::string trigger_of(const Accelerator& a) {
    static const std::map<std::string, std::string, std::less<>> names = {
        {"Space", "space"},
        {"Enter", "Return"},
        {"Escape", "Escape"},
        {"Tab", "Tab"},
        {"Backspace", "BackSpace"},
        {"Delete", "Delete"},
        {"Insert", "Insert"},
        {"Home", "Home"},
        {"End", "End"},
        {"PageUp", "Page_Up"},
        {"PageDown", "Page_Down"},
        {"ArrowUp", "Up"},
        {"ArrowDown", "Down"},
        {"ArrowLeft", "Left"},
        {"ArrowRight", "Right"},
        {"PrintScreen", "Print"},
        {"ScrollLock", "Scroll_Lock"},
        {"Pause", "Pause"},
        {"ContextMenu", "Menu"},
        {"Minus", "minus"},
        {"Equal", "equal"},
        {"BracketLeft", "bracketleft"},
        {"BracketRight", "bracketright"},
        {"Backslash", "backslash"},
        {"Semicolon", "semicolon"},
        {"Quote", "apostrophe"},
        {"Backquote", "grave"},
        {"Comma", "comma"},
        {"Period", "period"},
        {"Slash", "slash"},
        {"NumpadAdd", "KP_Add"},
        {"NumpadSubtract", "KP_Subtract"},
        {"NumpadMultiply", "KP_Multiply"},
        {"NumpadDivide", "KP_Divide"},
        {"NumpadDecimal", "KP_Decimal"},
        {"NumpadEnter", "KP_Enter"},
        {"AudioVolumeUp", "XF86AudioRaiseVolume"},
        {"AudioVolumeDown", "XF86AudioLowerVolume"},
        {"AudioVolumeMute", "XF86AudioMute"},
        {"MediaPlayPause", "XF86AudioPlay"},
        {"MediaStop", "XF86AudioStop"},
        {"MediaTrackNext", "XF86AudioNext"},
        {"MediaTrackPrevious", "XF86AudioPrev"},
    };
    std::string out;
    if (a.modifiers & modifier::control) out += "CTRL+";
    if (a.modifiers & modifier::alt) out += "ALT+";
    if (a.modifiers & modifier::shift) out += "SHIFT+";
    if (a.modifiers & modifier::super) out += "LOGO+";
    const std::string& code = a.code;
    if (auto it = names.find(code); it != names.end()) return out + it->second;
    if (code.size() == 4 && code.starts_with("Key")) return out + char(code[3] - 'A' + 'a');
    if (code.size() == 6 && code.starts_with("Digit")) return out + code[5];
    if (code.size() == 7 && code.starts_with("Numpad")) return out + "KP_" + code[6];
    return out + code;  // F1 .. F24
}

struct GVariantPtr {
    GVariant* v = nullptr;
    GVariantPtr() = default;
    explicit GVariantPtr(GVariant* p) : v(p) {}
    GVariantPtr(GVariantPtr&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
    GVariantPtr& operator=(GVariantPtr&& o) noexcept {
        std::swap(v, o.v);
        return *this;
    }
    ~GVariantPtr() {
        if (v) g_variant_unref(v);
    }
};

struct Response {
    uint32_t code = 2;  // the portal's "ended some other way"
    GVariantPtr results;
};

// What a Response signal hands to the waiting call, on its private context.
struct ResponseBox {
    std::string owner;  // the portal's unique name
    bool done = false;
    Response response;
};

class PortalShortcutService final : public ShortcutService {
public:
    PortalShortcutService(GDBusConnection* bus, std::function<void(std::function<void()>)> run_on_main)
        : bus_(bus), run_on_main_(std::move(run_on_main)) {
        // Delivered on the default main context: the main thread.
        for (const char* name : {"Activated", "Deactivated"})
            signals_.push_back(g_dbus_connection_signal_subscribe(bus_, portal_name, shortcuts_iface, name, portal_path,
                                                                  nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this,
                                                                  nullptr));
        // A session that ends, or a portal that goes away, sends no more
        // releases: what is held ends then.
        signals_.push_back(g_dbus_connection_signal_subscribe(bus_, portal_name, session_iface, "Closed", nullptr,
                                                              nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_closed, this,
                                                              nullptr));
        signals_.push_back(g_dbus_connection_signal_subscribe(
            bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            portal_name, G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, this, nullptr));
    }

    ~PortalShortcutService() override {
        for (guint s : signals_) g_dbus_connection_signal_unsubscribe(bus_, s);
        close_session();
        g_object_unref(bus_);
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
        auto session = create_session();
        if (session.empty()) return error(std::string(shortcut_errors::unavailable));
        if (!bind(session, entries)) {
            close(session);
            return error(std::string(shortcut_errors::taken));
        }
        auto owner = portal_owner();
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
        if (!session.empty()) close(session);
        return ended;
    }

    void close_session() {
        std::lock_guard lock(mutex_);
        if (!session_.empty()) close(std::exchange(session_, {}));
    }

    void close(const std::string& session) {
        GVariant* r = g_dbus_connection_call_sync(bus_, portal_name, session.c_str(), session_iface, "Close", nullptr,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
        if (r) g_variant_unref(r);
    }

    std::string token() {
        static std::atomic<unsigned> counter{0};
        return "brivane" + std::to_string(g_random_int()) + "_" + std::to_string(counter++);
    }

    // The object path of a request the portal makes for a handle token.
    std::string request_path(const std::string& handle_token) const {
        std::string sender = g_dbus_connection_get_unique_name(bus_);
        if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
        for (char& c : sender)
            if (c == '.') c = '_';
        return std::string(portal_path) + "/request/" + sender + "/" + handle_token;
    }

    static void on_response(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, gpointer data) {
        auto* box = static_cast<ResponseBox*>(data);
        if (box->done || box->owner != (sender ? sender : "") || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
        guint32 code = 2;
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &code, &results);
        box->response.code = code;
        box->response.results = GVariantPtr(results);
        box->done = true;
    }

    // Calls a method that answers through a Request object, and waits (on a
    // private context, so that nothing else runs meanwhile) for its Response.
    // The parameters' handle token must be handle_token.
    std::optional<Response> call_with_request(const char* method, GVariant* parameters,
                                              const std::string& handle_token, int timeout_ms) {
        const std::string path = request_path(handle_token);
        GMainContext* context = g_main_context_new();
        auto* box = new ResponseBox;
        g_main_context_push_thread_default(context);
        box->owner = portal_owner();
        // Subscribed before the call, so that a quick answer is not missed:
        // the bus sees the match rule before the call.
        const guint sub = g_dbus_connection_signal_subscribe(
            bus_, portal_name, request_iface, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response,
            box, [](gpointer p) { delete static_cast<ResponseBox*>(p); });
        g_main_context_pop_thread_default(context);

        std::optional<Response> out;
        GVariant* reply = g_dbus_connection_call_sync(bus_, portal_name, portal_path, shortcuts_iface, method,
                                                      parameters, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                                      call_timeout_ms, nullptr, nullptr);
        if (reply) {
            g_variant_unref(reply);
            bool timed_out = false;
            GSource* timer = g_timeout_source_new(guint(timeout_ms));
            g_source_set_callback(
                timer,
                [](gpointer flag) -> gboolean {
                    *static_cast<bool*>(flag) = true;
                    return G_SOURCE_REMOVE;
                },
                &timed_out, nullptr);
            g_source_attach(timer, context);
            while (!box->done && !timed_out) g_main_context_iteration(context, TRUE);
            g_source_destroy(timer);
            g_source_unref(timer);
            if (box->done) {
                out = std::move(box->response);
            } else {
                GVariant* r = g_dbus_connection_call_sync(bus_, portal_name, path.c_str(), request_iface, "Close",
                                                          nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms,
                                                          nullptr, nullptr);
                if (r) g_variant_unref(r);
            }
        }
        g_dbus_connection_signal_unsubscribe(bus_, sub);
        // Lets the subscription's clean-up run where it was made; bounded.
        for (int i = 0; i < 100 && g_main_context_pending(context); ++i) g_main_context_iteration(context, FALSE);
        g_main_context_unref(context);
        return out;
    }

    // The unique name that owns the portal's name now; signals from anyone
    // else are not the portal's.
    std::string portal_owner() {
        GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", portal_name), G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
        if (!r) return {};
        const gchar* owner = nullptr;
        g_variant_get(r, "(&s)", &owner);
        std::string out = owner;
        g_variant_unref(r);
        return out;
    }

    // A new session's object path, or empty.
    std::string create_session() {
        const std::string handle = token();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token().c_str()));
        auto response = call_with_request("CreateSession", g_variant_new("(a{sv})", &options), handle, call_timeout_ms);
        if (!response || response->code != 0 || !response->results.v) return {};
        GVariant* value = g_variant_lookup_value(response->results.v, "session_handle", nullptr);
        if (!value) return {};
        std::string session;
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
            session = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        return session;
    }

    // True when the portal bound every entry.
    bool bind(const std::string& session, const std::vector<Entry>& entries) {
        const std::string handle = token();
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        for (const auto& e : entries) {
            GVariantBuilder props;
            g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
            const std::string trigger = trigger_of(e.combination);
            const std::string description = std::string(description_prefix) + trigger;
            g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(description.c_str()));
            g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
            g_variant_builder_add(&list, "(sa{sv})", e.id.c_str(), &props);
        }
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
        auto response = call_with_request(
            "BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &list, "", &options), handle,
            bind_timeout_ms);
        if (!response || response->code != 0 || !response->results.v) return false;
        GVariant* bound = g_variant_lookup_value(response->results.v, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
        if (!bound) return false;
        size_t found = 0;
        for (const auto& e : entries) {
            GVariantIter iter;
            g_variant_iter_init(&iter, bound);
            const gchar* id = nullptr;
            GVariant* props = nullptr;
            while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
                const bool match = e.id == id;
                g_variant_unref(props);
                if (match) {
                    ++found;
                    break;
                }
            }
        }
        g_variant_unref(bound);
        return found == entries.size();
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

    GDBusConnection* bus_;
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
    GError* err = nullptr;
    gchar* address = bus_address ? g_strdup(bus_address) : g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!address) {
        g_clear_error(&err);
        return nullptr;
    }
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    g_free(address);
    if (!bus) {
        g_clear_error(&err);
        return nullptr;
    }
    // The portal answers, and offers global shortcuts.
    GVariant* version = g_dbus_connection_call_sync(
        bus, portal_name, portal_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", shortcuts_iface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        nullptr);
    if (!version) {
        g_object_unref(bus);
        return nullptr;
    }
    g_variant_unref(version);
    return std::make_unique<PortalShortcutService>(bus, std::move(run_on_main));
}

}  // namespace brivane::platform
