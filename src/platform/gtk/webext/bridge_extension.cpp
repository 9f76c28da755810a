// Runs inside every web process. It gives each document the page-facing
// bridge object and tags every call with the document it came from: whether
// the top-level document made it, a token drawn when that document started,
// and its committed address. The message goes to the one web view that owns
// this page, so the shell knows the calling view for certain, popups
// included; the token lets the shell refuse a document on its way out, and
// lets this side drop answers and events meant for a document that has gone.
#include <webkit2/webkit-web-extension.h>

#include <climits>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/texts.h"
#include "platform/gtk/glib_ptr.h"
#include "platform/gtk/messages.h"

namespace {

namespace messages = brivane::platform::gtk::messages;
namespace texts = brivane::texts;
using brivane::platform::gtk::GErrorHolder;
using brivane::platform::gtk::GRef;

WebKitWebExtension* g_extension = nullptr;

// A JavaScript string literal holding `text`.
std::string js_string(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    return out + "'";
}

const std::string& bootstrap() {
    static const std::string source = std::string(R"JS((function(post, listen, unlisten) {
  'use strict';
  const notSent = )JS") + js_string(texts::arguments_not_serialisable) + R"JS(;
  const notFunction = )JS" + js_string(texts::handler_not_function) + R"JS(;
  const badId = )JS" + js_string(texts::bad_listener_id) + R"JS(;
  const api = Object.freeze({
    invoke(name, args) {
      return new Promise(function(resolve, reject) {
        let command, text;
        try {
          command = String(name);
          text = JSON.stringify(args === undefined ? {} : args);
        } catch (e) { reject(notSent); return; }
        post(command, text === undefined ? '{}' : text, resolve, reject);
      });
    },
    listen(event, handler) {
      if (typeof handler !== 'function') return Promise.reject(notFunction);
      let name;
      try { name = String(event); } catch (e) { return Promise.reject(notSent); }
      return new Promise(function(resolve, reject) { listen(name, handler, resolve, reject); });
    },
    unlisten(id) {
      if (typeof id !== 'number' || !Number.isSafeInteger(id) || id < 1 || id > 2147483647)
        return Promise.reject(badId);
      return new Promise(function(resolve, reject) { unlisten(id, resolve, reject); });
    }
  });
  Object.defineProperty(window, '__BRIVANE_BRIDGE__', {value: api, writable: false, configurable: false, enumerable: false});
}))JS";
    return source;
}

struct Binding {
    guint64 page_id;
    bool top_level;
};

struct Listener {
    std::string event;
    GRef<JSCValue> handler;
};

struct PageListeners {
    int next_id = 1;
    std::map<int, Listener> listeners;
};

std::map<guint64, PageListeners> g_listeners;
// Each page's current top-level document: its token, its committed address
// and its script context (held, so that the pointer names it for certain).
struct DocumentRecord {
    guint64 token = 0;
    std::string url;
    GRef<JSCContext> context;
};
std::map<guint64, DocumentRecord> g_documents;
// Scripts the shell asked to run at the start of each top-level document of
// one page (its own view only: popups share a content manager with their
// opener, so user scripts cannot be kept to one window).
std::map<guint64, std::vector<std::string>> g_page_scripts;

void clear_listeners(guint64 page_id) { g_listeners.erase(page_id); }

bool still_current(guint64 page_id, guint64 token) {
    auto it = g_documents.find(page_id);
    return token != 0 && it != g_documents.end() && it->second.token == token;
}

// The calling document as the shell should see it: the current top-level
// document when the caller's context is that document's, otherwise one that
// has been replaced (token 0, which the shell refuses).
const DocumentRecord* calling_document(const Binding* b, JSCValue* any_argument) {
    if (!b->top_level) return nullptr;
    auto it = g_documents.find(b->page_id);
    if (it == g_documents.end() || it->second.context.get() != jsc_value_get_context(any_argument)) return nullptr;
    return &it->second;
}

struct Pending {
    GRef<JSCValue> resolve;
    GRef<JSCValue> reject;
    guint64 page_id = 0;
    bool top_level = false;
    guint64 token = 0;
    // For a listen request: the handler to keep once the shell agrees.
    GRef<JSCValue> handler;
    std::string event;
    int listener_id = 0;
    std::string url;
};

void call_with(JSCValue* fn, JSCValue* value) {
    GRef<JSCValue> ignored(jsc_value_function_call(fn, JSC_TYPE_VALUE, value, G_TYPE_NONE));
    jsc_context_clear_exception(jsc_value_get_context(fn));
}

void settle_with_text(JSCValue* fn, std::string_view text) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    GRef<JSCValue> value(jsc_value_new_string_from_bytes(jsc_value_get_context(fn), bytes));
    g_bytes_unref(bytes);
    call_with(fn, value.get());
}

// A JSON text of ours; null should it ever not parse.
GRef<JSCValue> from_json(JSCContext* ctx, const char* json) {
    GRef<JSCValue> value(jsc_value_new_from_json(ctx, json));
    if (value) return value;
    jsc_context_clear_exception(ctx);
    return GRef<JSCValue>(jsc_value_new_null(ctx));
}

void settle_with_json(JSCValue* fn, const std::string& json) {
    call_with(fn, from_json(jsc_value_get_context(fn), json.c_str()).get());
}

std::string bytes_of(JSCValue* value) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    if (!bytes) return {};
    gsize n = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &n));
    std::string out(data ? data : "", n);
    g_bytes_unref(bytes);
    return out;
}

// Asks the shell; the reply carries (ok, text).
void ask_view(WebKitUserMessage* message, Pending* pending, void (*on_ok)(Pending*, const std::string&)) {
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, pending->page_id);
    if (!page) {
        g_object_ref_sink(message);
        g_object_unref(message);
        settle_with_text(pending->reject.get(), texts::page_unavailable);
        delete pending;
        return;
    }
    struct Call {
        Pending* pending;
        void (*on_ok)(Pending*, const std::string&);
    };
    webkit_web_page_send_message_to_view(
        page, message, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* call = static_cast<Call*>(data);
            Pending* p = call->pending;
            GErrorHolder err;
            GRef<WebKitUserMessage> reply(
                webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, err.out()));
            // A rejection settles the caller's own promise whatever became of
            // its document; a success is only for a document still current,
            // so that nothing of one document is handed to another.
            const bool current = !p->top_level || still_current(p->page_id, p->token);
            GVariant* params = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
            if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(messages::reply_type))) {
                gboolean ok = FALSE;
                GVariant* text = nullptr;
                g_variant_get(params, "(b@ay)", &ok, &text);
                std::string body = messages::text_of(text);
                g_variant_unref(text);
                if (!ok)
                    settle_with_text(p->reject.get(), body);
                else if (current)
                    call->on_ok(p, body);
                else
                    settle_with_text(p->reject.get(), texts::command_refused);
            } else {
                settle_with_text(p->reject.get(), texts::no_answer);
            }
            delete p;
            delete call;
        },
        new Call{pending, on_ok});
}

Pending* pending_for(const Binding* b, JSCValue* resolve, JSCValue* reject) {
    auto* p = new Pending{GRef<JSCValue>::share(resolve), GRef<JSCValue>::share(reject)};
    p->page_id = b->page_id;
    p->top_level = b->top_level;
    const DocumentRecord* doc = calling_document(b, resolve);
    p->token = doc ? doc->token : 0;
    p->url = doc ? doc->url : std::string();
    return p;
}

void native_post(JSCValue* name, JSCValue* args, JSCValue* resolve, JSCValue* reject, gpointer data) {
    auto* b = static_cast<Binding*>(data);
    Pending* pending = pending_for(b, resolve, reject);
    GVariant* params = g_variant_new("(@ay@aybts)", messages::byte_array(bytes_of(name)),
                                     messages::byte_array(bytes_of(args)), b->top_level, pending->token,
                                     pending->url.c_str());
    ask_view(webkit_user_message_new(messages::invoke, params), pending,
             [](Pending* p, const std::string& text) { settle_with_json(p->resolve.get(), text); });
}

void native_listen(JSCValue* event, JSCValue* handler, JSCValue* resolve, JSCValue* reject, gpointer data) {
    auto* b = static_cast<Binding*>(data);
    Pending* pending = pending_for(b, resolve, reject);
    pending->handler = GRef<JSCValue>::share(handler);
    pending->event = bytes_of(event);
    GVariant* params = g_variant_new("(@aybbts)", messages::byte_array(pending->event), TRUE, b->top_level,
                                     pending->token, pending->url.c_str());
    ask_view(webkit_user_message_new(messages::listen, params), pending, [](Pending* p, const std::string&) {
        auto& pl = g_listeners[p->page_id];
        int id = pl.next_id++;
        pl.listeners[id] = Listener{p->event, std::move(p->handler)};
        settle_with_json(p->resolve.get(), std::to_string(id));
    });
}

void native_unlisten(double id, JSCValue* resolve, JSCValue* reject, gpointer data) {
    auto* b = static_cast<Binding*>(data);
    // The page's own check already refused these; a changed prototype must
    // not bring them here either.
    if (!std::isfinite(id) || id < 1 || id > INT_MAX || id != std::floor(id)) {
        settle_with_text(reject, texts::bad_listener_id);
        return;
    }
    Pending* pending = pending_for(b, resolve, reject);
    pending->listener_id = int(id);
    GVariant* params = g_variant_new("(@aybbts)", messages::byte_array(""), FALSE, b->top_level, pending->token,
                                     pending->url.c_str());
    ask_view(webkit_user_message_new(messages::listen, params), pending, [](Pending* p, const std::string&) {
        auto it = g_listeners.find(p->page_id);
        if (it != g_listeners.end()) {
            auto l = it->second.listeners.find(p->listener_id);
            if (l != it->second.listeners.end()) it->second.listeners.erase(l);
        }
        settle_with_json(p->resolve.get(), "null");
    });
}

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
    auto destroy = [](gpointer p) { delete static_cast<Binding*>(p); };
    auto binding = [&] { return new Binding{page_id, top}; };
    GRef<JSCValue> post(jsc_value_new_function(ctx, nullptr, G_CALLBACK(native_post), binding(), destroy, G_TYPE_NONE,
                                               4, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
    GRef<JSCValue> listen(jsc_value_new_function(ctx, nullptr, G_CALLBACK(native_listen), binding(), destroy,
                                                 G_TYPE_NONE, 4, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE,
                                                 JSC_TYPE_VALUE));
    GRef<JSCValue> unlisten(jsc_value_new_function(ctx, nullptr, G_CALLBACK(native_unlisten), binding(), destroy,
                                                   G_TYPE_NONE, 3, G_TYPE_DOUBLE, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
    GRef<JSCValue> install(jsc_context_evaluate(ctx, bootstrap().c_str(), gssize(bootstrap().size())));
    if (install && jsc_value_is_function(install.get())) {
        GRef<JSCValue> ignored(jsc_value_function_call(install.get(), JSC_TYPE_VALUE, post.get(), JSC_TYPE_VALUE,
                                                       listen.get(), JSC_TYPE_VALUE, unlisten.get(), G_TYPE_NONE));
    }
    jsc_context_clear_exception(ctx);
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

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_extension = extension;
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
