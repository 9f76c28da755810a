// Runs inside every web process. It gives each document the page-facing
// bridge object and tags every call with the page it came from and whether
// the top-level document made it: the message goes to the one web view that
// owns this page, so the shell knows the calling view for certain, popups
// included.
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <string>
#include <vector>

namespace {

WebKitWebExtension* g_extension = nullptr;

constexpr const char* bootstrap = R"JS((function(post, listen, unlisten) {
  'use strict';
  const api = Object.freeze({
    invoke(name, args) {
      return new Promise(function(resolve, reject) {
        let text;
        try { text = JSON.stringify(args === undefined ? {} : args); }
        catch (e) { reject(String(e && e.message ? e.message : e)); return; }
        post(String(name), text === undefined ? '{}' : text, resolve, reject);
      });
    },
    listen(event, handler) {
      if (typeof handler !== 'function') return Promise.reject('listen: handler must be a function');
      return new Promise(function(resolve, reject) { listen(String(event), handler, resolve, reject); });
    },
    unlisten(id) {
      return new Promise(function(resolve, reject) { unlisten(Number(id), resolve, reject); });
    }
  });
  Object.defineProperty(window, '__BRIVANE_BRIDGE__', {value: api, writable: false, configurable: false, enumerable: false});
}))JS";

struct Binding {
    guint64 page_id;
    bool top_level;
};

struct Listener {
    std::string event;
    JSCValue* handler;
};

struct PageListeners {
    int next_id = 1;
    std::map<int, Listener> listeners;
};

std::map<guint64, PageListeners> g_listeners;
// Scripts the shell asked to run at the start of each top-level document of
// one page (its own view only: popups share a content manager with their
// opener, so user scripts cannot be kept to one window).
std::map<guint64, std::vector<std::string>> g_page_scripts;

void clear_listeners(guint64 page_id) {
    auto it = g_listeners.find(page_id);
    if (it == g_listeners.end()) return;
    for (auto& [id, l] : it->second.listeners) g_object_unref(l.handler);
    g_listeners.erase(it);
}

struct Pending {
    JSCValue* resolve;
    JSCValue* reject;
    // For a listen request: the handler to keep once the shell agrees.
    JSCValue* handler = nullptr;
    std::string event;
    guint64 page_id = 0;
    ~Pending() {
        g_object_unref(resolve);
        g_object_unref(reject);
        if (handler) g_object_unref(handler);
    }
};

void settle_with_text(JSCValue* fn, const char* text) {
    JSCValue* r = jsc_value_function_call(fn, G_TYPE_STRING, text, G_TYPE_NONE);
    if (r) g_object_unref(r);
}

void settle_with_json(JSCValue* fn, const char* json) {
    JSCContext* ctx = jsc_value_get_context(fn);
    JSCValue* value = jsc_value_new_from_json(ctx, json);
    if (!value) {
        jsc_context_clear_exception(ctx);
        value = jsc_value_new_null(ctx);
    }
    JSCValue* r = jsc_value_function_call(fn, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    if (r) g_object_unref(r);
    g_object_unref(value);
}

// Asks the shell; the reply carries (ok, text).
void ask_view(guint64 page_id, WebKitUserMessage* message, Pending* pending,
              void (*on_ok)(Pending*, const char*)) {
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, page_id);
    if (!page) {
        g_object_ref_sink(message);
        g_object_unref(message);
        settle_with_text(pending->reject, "Page indisponible");
        delete pending;
        return;
    }
    struct Call {
        Pending* pending;
        void (*on_ok)(Pending*, const char*);
    };
    webkit_web_page_send_message_to_view(
        page, message, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* call = static_cast<Call*>(data);
            GError* err = nullptr;
            WebKitUserMessage* reply =
                webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &err);
            if (!reply) {
                settle_with_text(call->pending->reject, err ? err->message : "Pas de réponse");
                if (err) g_error_free(err);
            } else {
                GVariant* params = webkit_user_message_get_parameters(reply);
                gboolean ok = FALSE;
                const char* text = "";
                if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(bs)")))
                    g_variant_get(params, "(b&s)", &ok, &text);
                else
                    text = "Réponse invalide";
                if (ok)
                    call->on_ok(call->pending, text);
                else
                    settle_with_text(call->pending->reject, text);
                g_object_unref(reply);
            }
            delete call->pending;
            delete call;
        },
        new Call{pending, on_ok});
}

const char* page_uri(guint64 page_id) {
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, page_id);
    const char* uri = page ? webkit_web_page_get_uri(page) : nullptr;
    return uri ? uri : "";
}

void native_post(const char* name, const char* args, JSCValue* resolve, JSCValue* reject, gpointer data) {
    auto* b = static_cast<Binding*>(data);
    auto* pending = new Pending{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
    GVariant* params = g_variant_new("(ssbs)", name ? name : "", args ? args : "{}", b->top_level, page_uri(b->page_id));
    ask_view(b->page_id, webkit_user_message_new("brivane.invoke", params), pending,
             [](Pending* p, const char* text) { settle_with_json(p->resolve, text); });
}

void native_listen(const char* event, JSCValue* handler, JSCValue* resolve, JSCValue* reject, gpointer data) {
    auto* b = static_cast<Binding*>(data);
    auto* pending = new Pending{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
    pending->handler = JSC_VALUE(g_object_ref(handler));
    pending->event = event ? event : "";
    pending->page_id = b->page_id;
    GVariant* params = g_variant_new("(sbbs)", pending->event.c_str(), TRUE, b->top_level, page_uri(b->page_id));
    ask_view(b->page_id, webkit_user_message_new("brivane.listen", params), pending, [](Pending* p, const char*) {
        auto& pl = g_listeners[p->page_id];
        int id = pl.next_id++;
        pl.listeners[id] = Listener{p->event, p->handler};
        p->handler = nullptr;
        settle_with_json(p->resolve, std::to_string(id).c_str());
    });
}

void native_unlisten(double id, JSCValue* resolve, JSCValue* reject, gpointer data) {
    auto* b = static_cast<Binding*>(data);
    auto* pending = new Pending{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
    pending->page_id = b->page_id;
    pending->event = std::to_string(static_cast<long long>(id));
    GVariant* params = g_variant_new("(sbbs)", "", FALSE, b->top_level, page_uri(b->page_id));
    ask_view(b->page_id, webkit_user_message_new("brivane.listen", params), pending, [](Pending* p, const char*) {
        auto it = g_listeners.find(p->page_id);
        if (it != g_listeners.end()) {
            auto l = it->second.listeners.find(std::stoi(p->event));
            if (l != it->second.listeners.end()) {
                g_object_unref(l->second.handler);
                it->second.listeners.erase(l);
            }
        }
        settle_with_json(p->resolve, "null");
    });
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    const guint64 page_id = webkit_web_page_get_id(page);
    const bool top = webkit_frame_is_main_frame(frame);
    // A new top-level document starts with no listeners.
    if (top) clear_listeners(page_id);

    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
    if (top) {
        if (auto it = g_page_scripts.find(page_id); it != g_page_scripts.end()) {
            for (const auto& source : it->second) {
                JSCValue* r = jsc_context_evaluate(ctx, source.c_str(), gssize(source.size()));
                if (r) g_object_unref(r);
                jsc_context_clear_exception(ctx);
            }
        }
    }
    auto destroy = [](gpointer p) { delete static_cast<Binding*>(p); };
    JSCValue* post = jsc_value_new_function(ctx, nullptr, G_CALLBACK(native_post), new Binding{page_id, top}, destroy,
                                            G_TYPE_NONE, 4, G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    JSCValue* listen = jsc_value_new_function(ctx, nullptr, G_CALLBACK(native_listen), new Binding{page_id, top},
                                              destroy, G_TYPE_NONE, 4, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE,
                                              JSC_TYPE_VALUE);
    JSCValue* unlisten = jsc_value_new_function(ctx, nullptr, G_CALLBACK(native_unlisten), new Binding{page_id, top},
                                                destroy, G_TYPE_NONE, 3, G_TYPE_DOUBLE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    JSCValue* install = jsc_context_evaluate(ctx, bootstrap, -1);
    if (install && jsc_value_is_function(install)) {
        JSCValue* r = jsc_value_function_call(install, JSC_TYPE_VALUE, post, JSC_TYPE_VALUE, listen, JSC_TYPE_VALUE,
                                              unlisten, G_TYPE_NONE);
        if (r) g_object_unref(r);
    }
    jsc_context_clear_exception(ctx);
    if (install) g_object_unref(install);
    g_object_unref(post);
    g_object_unref(listen);
    g_object_unref(unlisten);
    g_object_unref(ctx);
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), "brivane.scripts") == 0) {
        GVariant* params = webkit_user_message_get_parameters(message);
        if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("as"))) {
            std::vector<std::string> scripts;
            GVariantIter iter;
            const char* source;
            g_variant_iter_init(&iter, params);
            while (g_variant_iter_next(&iter, "&s", &source)) scripts.emplace_back(source);
            g_page_scripts[webkit_web_page_get_id(page)] = std::move(scripts);
        }
        return TRUE;
    }
    if (g_strcmp0(webkit_user_message_get_name(message), "brivane.event") != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) return TRUE;
    const char* event = nullptr;
    const char* payload = nullptr;
    g_variant_get(params, "(&s&s)", &event, &payload);
    auto it = g_listeners.find(webkit_web_page_get_id(page));
    if (it == g_listeners.end()) return TRUE;
    // Handlers may listen or unlisten while they run: call a copy.
    std::vector<JSCValue*> handlers;
    for (auto& [id, l] : it->second.listeners)
        if (l.event == event) handlers.push_back(JSC_VALUE(g_object_ref(l.handler)));
    for (JSCValue* h : handlers) {
        JSCContext* ctx = jsc_value_get_context(h);
        JSCValue* detail = jsc_value_new_object(ctx, nullptr, nullptr);
        JSCValue* name = jsc_value_new_string(ctx, event);
        JSCValue* data = jsc_value_new_from_json(ctx, payload);
        if (!data) {
            jsc_context_clear_exception(ctx);
            data = jsc_value_new_null(ctx);
        }
        jsc_value_object_set_property(detail, "event", name);
        jsc_value_object_set_property(detail, "payload", data);
        JSCValue* r = jsc_value_function_call(h, JSC_TYPE_VALUE, detail, G_TYPE_NONE);
        if (r) g_object_unref(r);
        jsc_context_clear_exception(ctx);
        g_object_unref(data);
        g_object_unref(name);
        g_object_unref(detail);
        g_object_unref(h);
    }
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
    g_object_weak_ref(
        G_OBJECT(page), [](gpointer id, GObject*) { clear_listeners(GPOINTER_TO_SIZE(id)); },
        GSIZE_TO_POINTER(webkit_web_page_get_id(page)));
    g_object_weak_ref(
        G_OBJECT(page), [](gpointer id, GObject*) { g_page_scripts.erase(GPOINTER_TO_SIZE(id)); },
        GSIZE_TO_POINTER(webkit_web_page_get_id(page)));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_extension = extension;
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
