// The page-facing bridge object, made anew for every document, and the calls
// it posts to the shell, each tagged with the document that made it.
#include <climits>
#include <cmath>
#include <string>
#include <string_view>

#include "common/texts.h"
#include "platform/gtk/messages.h"
#include "platform/gtk/webext/extension.h"

namespace brivane::platform::gtk::webext {

void call_with(JSCValue* fn, JSCValue* value) {
    GRef<JSCValue> ignored(jsc_value_function_call(fn, JSC_TYPE_VALUE, value, G_TYPE_NONE));
    jsc_context_clear_exception(jsc_value_get_context(fn));
}

GRef<JSCValue> from_json(JSCContext* ctx, const char* json) {
    GRef<JSCValue> value(jsc_value_new_from_json(ctx, json));
    if (value) return value;
    jsc_context_clear_exception(ctx);
    return GRef<JSCValue>(jsc_value_new_null(ctx));
}

namespace {

void settle_with_text(JSCValue* fn, std::string_view text) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    GRef<JSCValue> value(jsc_value_new_string_from_bytes(jsc_value_get_context(fn), bytes));
    g_bytes_unref(bytes);
    call_with(fn, value.get());
}

void settle_with_json(JSCValue* fn, const std::string& json) {
    call_with(fn, from_json(jsc_value_get_context(fn), json.c_str()).get());
}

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

}  // namespace

void install_bridge(JSCContext* ctx, guint64 page_id, bool top) {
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

}  // namespace brivane::platform::gtk::webext
