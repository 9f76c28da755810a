// What the view's documents say and ask: which document the view has
// committed, the bridge's calls judged by the document that made them, and
// the shell's events sent to the document they are meant for.
#include "platform/gtk/shell_window.h"

#include "common/texts.h"
#include "common/url.h"
#include "platform/gtk/messages.h"
#include "platform/gtk/shell_app.h"

namespace brivane::platform::gtk {
namespace {

std::string origin_of(const std::string& address) {
    auto url = parse_url(address);
    return url ? url->origin() : std::string("null");
}

void send_reply(WebKitUserMessage* message, bool ok, const std::string& text) {
    webkit_user_message_send_reply(
        message, webkit_user_message_new(messages::reply, g_variant_new("(b@ay)", ok, messages::byte_array(text))));
}

}  // namespace

Task<Result<Document>> GtkShellWindow::current_document() {
    auto self = shared_from_this();
    return app_.on_main([self]() -> Result<Document> {
        // The token is the one the document reported at its start; until the
        // document the view committed has done so, there is none to name.
        if (!self->view_ || self->committed_url_.empty() || !self->document_known_ ||
            origin_of(self->document_url_) != origin_of(self->committed_url_))
            return error(std::string(texts::origin_unavailable));
        return Document{self->document_token_, self->committed_url_};
    });
}

void GtkShellWindow::send_event(std::optional<uint64_t> document, const std::string& event,
                                const std::string& payload) {
    if (!view_ || !document_known_ || (document && *document != document_token_)) return;
    GVariant* params = g_variant_new(messages::event_type, guint64(document_token_), event.c_str(), payload.c_str());
    webkit_web_view_send_message_to_page(view_.get(), webkit_user_message_new(messages::event, params), nullptr,
                                         nullptr, nullptr);
}

void GtkShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        self->load_pending_ = true;
        break;
    case WEBKIT_LOAD_COMMITTED: {
        self->load_pending_ = false;
        const char* uri = webkit_web_view_get_uri(view);
        self->committed_url_ = uri ? uri : "";
        break;
    }
    case WEBKIT_LOAD_FINISHED:  // also after a failed load, committed or not
        self->load_pending_ = false;
        break;
    default:
        break;
    }
}

void GtkShellWindow::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    // Between the start of a load and its commit the address is the one
    // requested; otherwise it moves within the committed document.
    if (self->load_pending_) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && origin_of(uri) == origin_of(self->committed_url_)) self->committed_url_ = uri;
}

Caller GtkShellWindow::judge(const CallingDocument& doc) {
    Caller caller{app_.window_of(this), doc.top_level, doc.url, false};
    // The caller speaks for the window only while it is the view's committed
    // document and no other document is on its way in.
    caller.current = document_known_ && doc.token == document_token_ && !load_pending_ &&
                     origin_of(doc.url) == origin_of(committed_url_);
    return caller;
}

gboolean GtkShellWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    const char* name = webkit_user_message_get_name(message);
    GVariant* params = webkit_user_message_get_parameters(message);
    auto is = [&](const char* which, const char* type) {
        return g_strcmp0(name, which) == 0 && params && g_variant_is_of_type(params, G_VARIANT_TYPE(type));
    };

    if (is(messages::document, messages::document_type)) {
        guint64 token;
        const char* url;
        g_variant_get(params, "(t&s)", &token, &url);
        self->document_token_ = token;
        self->document_url_ = url;
        self->document_known_ = true;
        return TRUE;
    }
    if (is(messages::invoke, messages::invoke_type)) {
        GVariant *command, *args;
        gboolean top;
        guint64 token;
        const char* url;
        g_variant_get(params, "(@ay@aybt&s)", &command, &args, &top, &token, &url);
        Caller caller = self->judge({bool(top), token, url});
        std::string command_text = messages::text_of(command), args_text = messages::text_of(args);
        g_variant_unref(command);
        g_variant_unref(args);
        GtkShellApp& app = self->app_;
        auto held = std::make_shared<GRef<WebKitUserMessage>>(GRef<WebKitUserMessage>::share(message));
        app.bridge().invoke(caller, std::move(command_text), args_text, [&app, held](bool ok, std::string text) {
            app.post_to_main([held, ok, text = std::move(text)] { send_reply(held->get(), ok, text); });
        });
        return TRUE;
    }
    if (is(messages::listen, messages::listen_type)) {
        GVariant* event;
        gboolean listen, top;
        guint64 token;
        const char* url;
        g_variant_get(params, "(@aybbt&s)", &event, &listen, &top, &token, &url);
        g_variant_unref(event);
        auto ok = self->app_.bridge().check_event_access(self->judge({bool(top), token, url}), listen);
        send_reply(message, ok.ok(), ok.ok() ? std::string("null") : ok.error());
        return TRUE;
    }
    return FALSE;
}

}  // namespace brivane::platform::gtk
