// The messages between the shell and its web-process extension (webext/),
// with their parameter types. Both sides include this one header, so that a
// name or a signature cannot drift apart.
//
// Texts a page supplies (command names, arguments, event names) travel as
// byte arrays, never as C strings, so that a NUL inside them cuts nothing.
// Every call carries the calling document: a token the extension draws when
// a top-level document starts, and that document's committed address.
#pragma once

#include <glib.h>

#include <string>

namespace brivane::platform::gtk::messages {

// Page to view, once per top-level document before its first script runs:
// (token, committed address).
inline constexpr const char* document = "brivane.document";
inline constexpr const char* document_type = "(ts)";

// Page to view: (command name, arguments as JSON text, top-level document?,
// document token, document address). Answered with a reply.
inline constexpr const char* invoke = "brivane.invoke";
inline constexpr const char* invoke_type = "(ayaybts)";

// Page to view: (event name, listen (true) or unlisten (false), top-level
// document?, document token, document address). Answered with a reply.
inline constexpr const char* listen = "brivane.listen";
inline constexpr const char* listen_type = "(aybbts)";

// The answer to invoke and listen: (ok, JSON text when ok, else the French
// sentence that rejects the page's promise).
inline constexpr const char* reply = "brivane.reply";
inline constexpr const char* reply_type = "(bay)";

// View to page: a shell event for one document: (document token, event
// name, payload as JSON text). Dropped when that document has gone.
inline constexpr const char* event = "brivane.event";
inline constexpr const char* event_type = "(tss)";

// View to page: a script for one document: (document token, script).
// Answered with a reply, failed when that document has gone or the script
// threw.
inline constexpr const char* evaluate = "brivane.evaluate";
inline constexpr const char* evaluate_type = "(tay)";

// View to page, before the first load: the scripts to run at the start of
// each top-level document of that view alone.
inline constexpr const char* scripts = "brivane.scripts";
inline constexpr const char* scripts_type = "as";

// A text as the byte array ("ay") it travels in, floating.
inline GVariant* byte_array(const std::string& text) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
}

// The text a byte array ("ay") carries, NULs included.
inline std::string text_of(GVariant* bytes) {
    gsize n = 0;
    const char* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &n, 1));
    return std::string(data ? data : "", n);
}

}  // namespace brivane::platform::gtk::messages
