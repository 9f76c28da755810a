// Runs inside every web process. It gives each document the page-facing
// bridge object and tags every call with the document it came from: whether
// the top-level document made it, a token drawn when that document started,
// and its committed address. The message goes to the one web view that owns
// this page, so the shell knows the calling view for certain, popups
// included; the token lets the shell refuse a document on its way out, and
// lets this side drop answers and events meant for a document that has gone.
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <vector>

#include "platform/gtk/messages.h"
#include "platform/gtk/webext/extension.h"

namespace brivane::platform::gtk::webext {

WebKitWebExtension* g_extension = nullptr;
std::map<guint64, PageListeners> g_listeners;
std::map<guint64, DocumentRecord> g_documents;

bool still_current(guint64 page_id, guint64 token) {
    auto it = g_documents.find(page_id);
    return token != 0 && it != g_documents.end() && it->second.token == token;
}

namespace {

// Scripts the shell asked to run at the start of each top-level document of
// one page (its own view only: popups share a content manager with their
// opener, so user scripts cannot be kept to one window).
std::map<guint64, std::vector<std::string>> g_page_scripts;

void clear_listeners(guint64 page_id) { g_listeners.erase(page_id); }

guint64 new_token() {
    guint64 t;
    do t = (guint64(g_random_int()) << 32) | g_random_int();
    while (t == 0);
    return t;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    const guint64 page_id = webkit_web_page_get_id(page);
    const bool top = webkit_frame_is_main_frame(frame);
    GRef<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
    JSCContext* ctx = context.get();
    if (top) {
        // The frame's address is its committed document's, not that of a
        // load that may be pending.
        const char* uri = webkit_frame_get_uri(frame);
        DocumentRecord& doc = g_documents[page_id];
        // A document that keeps its window (a popup's first blank document
        // followed by one of the same origin) keeps its token: its scripts
        // and promises live on.
        if (doc.context.get() != ctx) {
            clear_listeners(page_id);
            doc.context = context;
            doc.token = new_token();
        }
        doc.url = uri ? uri : "";
        // Tells the view which document now speaks for it.
        webkit_web_page_send_message_to_view(
            page,
            webkit_user_message_new(messages::document,
                                    g_variant_new(messages::document_type, doc.token, doc.url.c_str())),
            nullptr, nullptr, nullptr);
        if (auto it = g_page_scripts.find(page_id); it != g_page_scripts.end()) {
            for (const auto& source : it->second) {
                GRef<JSCValue> ignored(jsc_context_evaluate(ctx, source.c_str(), gssize(source.size())));
                jsc_context_clear_exception(ctx);
            }
        }
    }
    install_bridge(ctx, page_id, top);
}

void deliver_event(WebKitWebPage* page, GVariant* params) {
    guint64 token = 0;
    const char* event = nullptr;
    const char* payload = nullptr;
    g_variant_get(params, "(t&s&s)", &token, &event, &payload);
    const guint64 page_id = webkit_web_page_get_id(page);
    // Meant for a document that has since been replaced.
    if (!still_current(page_id, token)) return;
    auto it = g_listeners.find(page_id);
    if (it == g_listeners.end()) return;
    // Handlers may listen or unlisten while they run: call a copy.
    std::vector<GRef<JSCValue>> handlers;
    for (auto& [id, l] : it->second.listeners)
        if (l.event == event) handlers.push_back(l.handler);
    for (const auto& h : handlers) {
        JSCContext* ctx = jsc_value_get_context(h.get());
        GRef<JSCValue> detail(jsc_value_new_object(ctx, nullptr, nullptr));
        GRef<JSCValue> name(jsc_value_new_string(ctx, event));
        jsc_value_object_set_property(detail.get(), "event", name.get());
        jsc_value_object_set_property(detail.get(), "payload", from_json(ctx, payload).get());
        call_with(h.get(), detail.get());
    }
}

// Runs the shell's script in the document it was meant for, or nowhere.
void evaluate_for(WebKitWebPage* page, WebKitUserMessage* message, GVariant* params) {
    guint64 token = 0;
    GVariant* script = nullptr;
    g_variant_get(params, "(t@ay)", &token, &script);
    const std::string source = messages::text_of(script);
    g_variant_unref(script);
    const guint64 page_id = webkit_web_page_get_id(page);
    bool ran = false;
    if (still_current(page_id, token)) {
        JSCContext* ctx = g_documents[page_id].context.get();
        GRef<JSCValue> ignored(jsc_context_evaluate(ctx, source.data(), gssize(source.size())));
        ran = !jsc_context_get_exception(ctx);
        jsc_context_clear_exception(ctx);
    }
    webkit_user_message_send_reply(
        message, webkit_user_message_new(messages::reply, g_variant_new("(b@ay)", ran, messages::byte_array(""))));
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    const char* name = webkit_user_message_get_name(message);
    GVariant* params = webkit_user_message_get_parameters(message);
    if (g_strcmp0(name, messages::scripts) == 0) {
        if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(messages::scripts_type))) {
            std::vector<std::string> scripts;
            GVariantIter iter;
            const char* source;
            g_variant_iter_init(&iter, params);
            while (g_variant_iter_next(&iter, "&s", &source)) scripts.emplace_back(source);
            g_page_scripts[webkit_web_page_get_id(page)] = std::move(scripts);
        }
        return TRUE;
    }
    if (g_strcmp0(name, messages::evaluate) == 0) {
        if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(messages::evaluate_type)))
            evaluate_for(page, message, params);
        else
            webkit_user_message_send_reply(message, webkit_user_message_new(messages::reply, nullptr));
        return TRUE;
    }
    if (g_strcmp0(name, messages::event) == 0) {
        if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(messages::event_type))) deliver_event(page, params);
        return TRUE;
    }
    return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
    g_object_weak_ref(
        G_OBJECT(page),
        [](gpointer id, GObject*) {
            clear_listeners(GPOINTER_TO_SIZE(id));
            g_page_scripts.erase(GPOINTER_TO_SIZE(id));
            g_documents.erase(GPOINTER_TO_SIZE(id));
        },
        GSIZE_TO_POINTER(webkit_web_page_get_id(page)));
}

}  // namespace
}  // namespace brivane::platform::gtk::webext

using namespace brivane::platform::gtk::webext;

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_extension = extension;
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
