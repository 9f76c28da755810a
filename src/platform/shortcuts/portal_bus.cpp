/*
 * Talks to the desktop portal over D-Bus to open a global-shortcut session, bind shortcuts in it
 * and close it. Creating and binding are answered in two steps: the method call returns at once
 * with a request, and the outcome follows as a Response signal. One helper hides this by
 * subscribing first, making the call, then running a private main context until the signal or a
 * timeout. All of it blocks the calling thread, and failures come back as null, empty or false.
 */
#include "platform/shortcuts/portal_bus.h"

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace brivane::platform {
namespace {

constexpr const char* request_iface = "org.freedesktop.portal.Request";
// Shown by the desktop beside each shortcut it asks the user about.
constexpr std::string_view description_prefix = "Brivane : ";

// Limits each single bus call, and also the wait for the answer when a session is created.
constexpr int call_timeout_ms = 10'000;
// Binding may wait on the user, in a dialog of the desktop's.
constexpr int bind_timeout_ms = 120'000;

// Owns one reference to a GVariant, or none. Declaring the moves removes the copies, so a
// reference is never released twice.
struct GVariantPtr {
    GVariant* v = nullptr;
    GVariantPtr() = default;
    explicit GVariantPtr(GVariant* p) : v(p) {}
    GVariantPtr(GVariantPtr&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
    // The old value goes to the source object, which releases it when destroyed.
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

// Empty when the call fails, which includes the portal's name having no owner at the moment.
std::string owner_of(GDBusConnection* bus) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetNameOwner",
                                              g_variant_new("(s)", portal::name), G_VARIANT_TYPE("(s)"),
                                              G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
    if (!r) return {};
    const gchar* owner = nullptr;
    // The "&s" format lends a pointer into the reply, so the text is copied before the reply is
    // released.
    g_variant_get(r, "(&s)", &owner);
    std::string out = owner;
    g_variant_unref(r);
    return out;
}

// The counter keeps tokens distinct within the process even if the random number repeats. Only
// letters, digits and underscores appear, because the token becomes an element of an object path.
std::string token() {
    static std::atomic<unsigned> counter{0};
    return "brivane" + std::to_string(g_random_int()) + "_" + std::to_string(counter++);
}

// The object path of a request the portal makes for a handle token.
std::string request_path(GDBusConnection* bus, const std::string& handle_token) {
    // The path can be known before the call because the portal derives it from the caller's unique
    // name and token: ":1.42" with token "brivane7_0" ends in "/request/1_42/brivane7_0".
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(portal::path) + "/request/" + sender + "/" + handle_token;
}

void on_response(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
    // Runs only while call_with_request iterates its context, on that same thread, so the box
    // needs no lock. The first valid answer wins. The type is checked first because g_variant_get
    // requires a value that fits its format.
    auto* box = static_cast<ResponseBox*>(data);
    if (box->done || box->owner != (sender ? sender : "") || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 code = 2;
    GVariant* results = nullptr;
    // The "@" format hands over a new reference to the dictionary, which the GVariantPtr below
    // then owns.
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    box->response.code = code;
    box->response.results = GVariantPtr(results);
    box->done = true;
}

// Calls a method that answers through a Request object, and waits for its
// Response. The parameters' handle token must be handle_token.
std::optional<Response> call_with_request(GDBusConnection* bus, const char* method, GVariant* parameters,
                                          const std::string& handle_token, int timeout_ms) {
    const std::string path = request_path(bus, handle_token);
    // GLib delivers a signal to the context that was thread-default when it was subscribed.
    // Pushing a private one keeps the callback off the program's main loop and lets this thread
    // wait for it alone.
    GMainContext* context = g_main_context_new();
    // On the heap because the subscription owns it: its destroy callback deletes the box, at a
    // moment GLib chooses after the unsubscribe.
    auto* box = new ResponseBox;
    g_main_context_push_thread_default(context);
    box->owner = owner_of(bus);
    // Subscribed before the call, so that a quick answer is not missed: the
    // bus sees the match rule before the call.
    const guint sub = g_dbus_connection_signal_subscribe(
        bus, portal::name, request_iface, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response,
        box, [](gpointer p) { delete static_cast<ResponseBox*>(p); });
    // Only subscribing needed the context to be thread-default. The pop must match the push on
    // this same thread.
    g_main_context_pop_thread_default(context);

    std::optional<Response> out;
    // Takes over the floating parameters. The reply only shows that the request was accepted; the
    // outcome arrives by the signal. Without a reply the result stays empty, which callers can
    // tell from a Response with a failure code.
    GVariant* reply = g_dbus_connection_call_sync(bus, portal::name, portal::path, portal::shortcuts_iface, method,
                                                  parameters, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                                  call_timeout_ms, nullptr, nullptr);
    if (reply) {
        g_variant_unref(reply);
        bool timed_out = false;
        // The loop below blocks until something happens in the context, so without this source a
        // silent portal would hang it. The time starts after the call is accepted: a bind may
        // spend up to 10 s on the call and then 120 s on the answer.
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
        // Must come before timed_out goes out of scope, since the callback writes to it.
        g_source_destroy(timer);
        g_source_unref(timer);
        if (box->done) {
            // Moved out now, as the box may be gone once the subscription is dropped.
            out = std::move(box->response);
        } else {
            // Tells the portal that nobody waits any longer, so that it can end the interaction
            // with the user. Whether this succeeds changes nothing here.
            GVariant* r = g_dbus_connection_call_sync(bus, portal::name, path.c_str(), request_iface, "Close", nullptr,
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr,
                                                      nullptr);
            if (r) g_variant_unref(r);
        }
    }
    g_dbus_connection_signal_unsubscribe(bus, sub);
    // Lets the subscription's clean-up run where it was made; bounded.
    for (int i = 0; i < 100 && g_main_context_pending(context); ++i) g_main_context_iteration(context, FALSE);
    g_main_context_unref(context);
    return out;
}

}  // namespace

// Writes a combination as the portal's trigger text: modifiers in a fixed order, then an XKB
// keysym name. Modifiers 3 with "KeyM" give "CTRL+SHIFT+m". The table holds the codes whose keysym
// name follows no pattern; letters, digits and keypad digits are derived below, so "Numpad5" gives
// "KP_5".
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
    // Lower case because the keysym is that of the key without Shift, which is listed apart as a
    // modifier.
    if (code.size() == 4 && code.starts_with("Key")) return out + char(code[3] - 'A' + 'a');
    if (code.size() == 6 && code.starts_with("Digit")) return out + code[5];
    if (code.size() == 7 && code.starts_with("Numpad")) return out + "KP_" + code[6];
    return out + code;  // F1 .. F24
}

// A null address means the session bus. Gives null when there is no bus, or when the portal does
// not offer global shortcuts.
std::unique_ptr<PortalBus> PortalBus::connect(const char* bus_address) {
    GError* err = nullptr;
    gchar* address = bus_address ? g_strdup(bus_address) : g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!address) {
        g_clear_error(&err);
        return nullptr;
    }
    // Opens a connection of its own rather than GLib's shared one. The message-bus flag makes GLib
    // register with the bus, which gives the connection the unique name that request_path needs.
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
        bus, portal::name, portal::path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", portal::shortcuts_iface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, nullptr);
    // Only the presence of an answer counts; the version number is not looked at. The 2 s limit
    // keeps a mute portal from delaying the caller for the usual 10.
    if (!version) {
        g_object_unref(bus);
        return nullptr;
    }
    g_variant_unref(version);
    return std::make_unique<PortalBus>(bus);
}

std::string PortalBus::owner() { return owner_of(bus_); }

std::string PortalBus::create_session() {
    // This token names the request and must also reach call_with_request, which listens on the
    // path made from it. The session gets a separate token. Any failure returns an empty string.
    const std::string handle = token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token().c_str()));
    auto response =
        call_with_request(bus_, "CreateSession", g_variant_new("(a{sv})", &options), handle, call_timeout_ms);
    // Code 0 is the portal's success; a refusal by the user and other endings are non-zero.
    if (!response || response->code != 0 || !response->results.v) return {};
    GVariant* value = g_variant_lookup_value(response->results.v, "session_handle", nullptr);
    if (!value) return {};
    std::string session;
    // Accepts the handle as a plain string or as an object path, since g_variant_get_string reads
    // both; another type leaves the session empty.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
        session = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return session;
}

// Succeeds only when the portal lists every requested id as bound; a partial binding counts as
// failure.
bool PortalBus::bind(const std::string& session, const std::vector<PortalShortcut>& shortcuts) {
    const std::string handle = token();
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& s : shortcuts) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
        const std::string trigger = trigger_of(s.combination);
        const std::string description = std::string(description_prefix) + trigger;
        g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(description.c_str()));
        g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
        // Adding the inner builder by pointer consumes it, so each shortcut starts a new one and
        // none needs clearing.
        g_variant_builder_add(&list, "(sa{sv})", s.id.c_str(), &props);
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
    auto response = call_with_request(
        bus_, "BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &list, "", &options), handle,
        bind_timeout_ms);
    if (!response || response->code != 0 || !response->results.v) return false;
    GVariant* bound = g_variant_lookup_value(response->results.v, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    if (!bound) return false;
    size_t found = 0;
    // Looks for each requested id in the portal's list, restarting the iterator each time. With
    // three asked for and two listed, found ends at 2 and the result is false. Extra entries in
    // the list are ignored.
    for (const auto& s : shortcuts) {
        GVariantIter iter;
        g_variant_iter_init(&iter, bound);
        const gchar* id = nullptr;
        GVariant* props = nullptr;
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
            const bool match = s.id == id;
            // Each step yields a new reference to the properties, released before the break so
            // that a match does not leak it. The id is only lent by the list.
            g_variant_unref(props);
            if (match) {
                ++found;
                break;
            }
        }
    }
    g_variant_unref(bound);
    return found == shortcuts.size();
}

// The session handle serves as the object path of the call, so it must be one that create_session
// returned non-empty. An error is ignored, and the call may block for up to 10 s.
void PortalBus::close(const std::string& session) {
    GVariant* r = g_dbus_connection_call_sync(bus_, portal::name, session.c_str(), portal::session_iface, "Close",
                                              nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr,
                                              nullptr);
    if (r) g_variant_unref(r);
}

}  // namespace brivane::platform
