// The state the web-process extension keeps per page, shared by the page's
// bridge object (bridge_object.cpp) and the page's messages from the shell
// (bridge_extension.cpp). All of it lives on the web process's main thread.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <map>
#include <string>
#include <string_view>

#include "platform/gtk/glib_ptr.h"

namespace brivane::platform::gtk::webext {

extern WebKitWebExtension* g_extension;

struct Listener {
    std::string event;
    GRef<JSCValue> handler;
};

struct PageListeners {
    int next_id = 1;
    std::map<int, Listener> listeners;
};

extern std::map<guint64, PageListeners> g_listeners;

// Each page's current top-level document: its token, its committed address
// and its script context (held, so that the pointer names it for certain).
struct DocumentRecord {
    guint64 token = 0;
    std::string url;
    GRef<JSCContext> context;
};
extern std::map<guint64, DocumentRecord> g_documents;

bool still_current(guint64 page_id, guint64 token);

// Gives the document of ctx the page-facing bridge object.
void install_bridge(JSCContext* ctx, guint64 page_id, bool top_level);

// Calls fn with one argument; what it throws stays in the page.
void call_with(JSCValue* fn, JSCValue* value);
// A JSON text of ours; null should it ever not parse.
GRef<JSCValue> from_json(JSCContext* ctx, const char* json);

}  // namespace brivane::platform::gtk::webext
