#include "platform/gtk/shell_window.h"

#include <gdk/gdkx.h>

#include <optional>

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

// Maps a window that must leave the keyboard where it is. After a click in
// it, GDK keeps that click's time as the window's user time and hands it to
// the window manager again on the next map, which then focuses the window:
// each map goes out with no user time at all.
void show_without_focus(GtkWidget* w) {
    gtk_window_set_focus_on_map(GTK_WINDOW(w), FALSE);
    GdkWindow* gw = gtk_widget_get_window(w);
    if (gw && GDK_IS_X11_WINDOW(gw)) gdk_x11_window_set_user_time(gw, 0);
    gtk_widget_show_all(w);
}

void send_reply(WebKitUserMessage* message, bool ok, const std::string& text) {
    webkit_user_message_send_reply(
        message, webkit_user_message_new(messages::reply, g_variant_new("(b@ay)", ok, messages::byte_array(text))));
}

}  // namespace

GtkShellWindow::~GtkShellWindow() = default;

template <class R, class F>
Task<Result<R>> GtkShellWindow::while_open(F fn) {
    auto self = shared_from_this();
    return app_.on_main([self, fn = std::move(fn)]() -> Result<R> {
        if (!self->window_) return error(std::string(texts::window_unavailable));
        return fn(self->window_);
    });
}

Task<Result<std::string>> GtkShellWindow::current_url() {
    auto self = shared_from_this();
    return app_.on_main([self]() -> Result<std::string> {
        if (!self->view_ || self->committed_url_.empty()) return error(std::string(texts::origin_unavailable));
        return self->committed_url_;
    });
}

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

template <class F>
Task<Result<void>> GtkShellWindow::on_main_until_done(F start) {
    auto ex = co_await asio::this_coro::executor;
    std::optional<Result<void>> out;
    auto init = [&](auto handler) {
        auto resume = std::make_shared<decltype(handler)>(std::move(handler));
        std::function<void(Result<void>)> done = [&out, ex, resume](Result<void> r) {
            out.emplace(std::move(r));
            asio::post(ex, std::move(*resume));
        };
        if (!app_.post_to_main([&start, done] { start(done); })) done(error(std::string(texts::window_unavailable)));
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(init, asio::use_awaitable);
    co_return std::move(*out);
}

Task<Result<void>> GtkShellWindow::eval(std::string script) {
    // A final value the view cannot hand back (a promise, a node) would be
    // reported as a failure although the script ran.
    script += "\n;undefined";
    auto self = shared_from_this();
    return on_main_until_done([self, script = std::move(script)](std::function<void(Result<void>)> done) {
        if (!self->view_) return done(error(std::string(texts::window_unavailable)));
        auto* heap = new std::function<void(Result<void>)>(std::move(done));
        webkit_web_view_evaluate_javascript(
            self->view_.get(), script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* res, gpointer data) {
                std::unique_ptr<std::function<void(Result<void>)>> cb(
                    static_cast<std::function<void(Result<void>)>*>(data));
                GErrorHolder err;
                GRef<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, err.out()));
                (*cb)(err ? Result<void>(error(std::string(texts::script_failed))) : Result<void>());
            },
            heap);
    });
}

Task<Result<void>> GtkShellWindow::eval_in(uint64_t document, std::string script) {
    auto self = shared_from_this();
    return on_main_until_done([self, document, script = std::move(script)](std::function<void(Result<void>)> done) {
        if (!self->view_) return done(error(std::string(texts::window_unavailable)));
        // Known here already to be gone; otherwise the web process judges,
        // since another document may start there before the script arrives.
        if (!self->document_known_ || document != self->document_token_)
            return done(error(std::string(texts::script_failed)));
        auto* heap = new std::function<void(Result<void>)>(std::move(done));
        GVariant* params = g_variant_new("(t@ay)", guint64(document), messages::byte_array(script));
        webkit_web_view_send_message_to_page(
            self->view_.get(), webkit_user_message_new(messages::evaluate, params), nullptr,
            [](GObject* view, GAsyncResult* res, gpointer data) {
                std::unique_ptr<std::function<void(Result<void>)>> cb(
                    static_cast<std::function<void(Result<void>)>*>(data));
                GRef<WebKitUserMessage> reply(
                    webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), res, nullptr));
                GVariant* params = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
                gboolean ran = FALSE;
                if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(messages::reply_type))) {
                    GVariant* text = nullptr;
                    g_variant_get(params, "(b@ay)", &ran, &text);
                    g_variant_unref(text);
                }
                (*cb)(ran ? Result<void>() : Result<void>(error(std::string(texts::script_failed))));
            },
            heap);
    });
}

Task<Result<void>> GtkShellWindow::show() {
    const bool focus = settings_.focus;
    return while_open<void>([focus](GtkWidget* w) -> Result<void> {
        if (focus) gtk_widget_show_all(w);
        else show_without_focus(w);
        return {};
    });
}
Task<Result<void>> GtkShellWindow::hide() {
    return while_open<void>([](GtkWidget* w) -> Result<void> {
        gtk_widget_hide(w);
        return {};
    });
}
Task<Result<void>> GtkShellWindow::focus() {
    return while_open<void>([](GtkWidget* w) -> Result<void> {
        gtk_window_present_with_time(GTK_WINDOW(w), GDK_CURRENT_TIME);
        if (GdkWindow* gw = gtk_widget_get_window(w)) gdk_window_focus(gw, GDK_CURRENT_TIME);
        return {};
    });
}
Task<Result<void>> GtkShellWindow::unminimize() {
    return while_open<void>([](GtkWidget* w) -> Result<void> {
        gtk_window_deiconify(GTK_WINDOW(w));
        return {};
    });
}
Task<Result<void>> GtkShellWindow::set_click_through(bool enabled) {
    return while_open<void>([enabled](GtkWidget* w) -> Result<void> {
        if (!gtk_widget_get_realized(w)) gtk_widget_realize(w);
        if (enabled) {
            cairo_region_t* empty = cairo_region_create();
            gtk_widget_input_shape_combine_region(w, empty);
            cairo_region_destroy(empty);
        } else {
            gtk_widget_input_shape_combine_region(w, nullptr);
        }
        return {};
    });
}
Task<Result<bool>> GtkShellWindow::is_visible() {
    return while_open<bool>([](GtkWidget* w) -> Result<bool> { return bool(gtk_widget_get_visible(w)); });
}
Task<Result<void>> GtkShellWindow::close() {
    return while_open<void>([](GtkWidget* w) -> Result<void> {
        gtk_window_close(GTK_WINDOW(w));
        return {};
    });
}

void GtkShellWindow::send_event(std::optional<uint64_t> document, const std::string& event,
                                const std::string& payload) {
    if (!view_ || !document_known_ || (document && *document != document_token_)) return;
    GVariant* params = g_variant_new(messages::event_type, guint64(document_token_), event.c_str(), payload.c_str());
    webkit_web_view_send_message_to_page(view_.get(), webkit_user_message_new(messages::event, params), nullptr,
                                         nullptr, nullptr);
}

Result<void> GtkShellWindow::build() {
    WebKitWebView* opener = static_cast<WebKitWebView*>(settings_.features.opener.get());
    WebKitWebView* sibling = nullptr;
    if (!settings_.share_process_with.empty())
        if (auto* w = dynamic_cast<GtkShellWindow*>(app_.get_window(settings_.share_process_with).get()))
            sibling = w->view();
    // Settings of the view's own, fixed before its page exists: the engine
    // does not take a page out of compositing once it runs in a process that
    // other pages share.
    GRef<WebKitSettings> own(webkit_settings_new());
    if (!settings_.accelerated)
        webkit_settings_set_hardware_acceleration_policy(own.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (opener) {
        view_ = GRef<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_related_view(opener))));
    } else if (sibling) {
        // Same process and content manager as the sibling's view, not its
        // settings, which are the sibling's page's to change.
        view_ = GRef<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", sibling, "settings", own.get(), "user-content-manager",
                         webkit_web_view_get_user_content_manager(sibling), nullptr))));
    } else {
        // The shell's service scripts run in every top-level document; the
        // window's own scripts go to its page alone (see messages::scripts).
        GRef<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
        for (const auto& source : app_.page_scripts()) {
            WebKitUserScript* script =
                webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(ucm.get(), script);
            webkit_user_script_unref(script);
        }
        view_ = GRef<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(), "settings", own.get(),
                         "user-content-manager", ucm.get(), nullptr))));
    }
    if (!view_) return error("cannot create a web view");

    if (settings_.new_window_handler) {
        // The new-window handler decides about every window.open, also those
        // made after an await, away from a user gesture.
        WebKitSettings* web_settings = webkit_web_view_get_settings(view_.get());
        webkit_settings_set_javascript_can_open_windows_automatically(web_settings, TRUE);
    }

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), settings_.title.c_str());
    // The label doubles as the X11 window role, which tools can read.
    gtk_window_set_role(GTK_WINDOW(window_), settings_.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), settings_.inner_size.width, settings_.inner_size.height);
    if (settings_.min_inner_size) {
        GdkGeometry geometry{};
        geometry.min_width = settings_.min_inner_size->width;
        geometry.min_height = settings_.min_inner_size->height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    auto position = settings_.position ? settings_.position : settings_.features.position;
    if (position) gtk_window_move(GTK_WINDOW(window_), position->x, position->y);
    gtk_window_set_resizable(GTK_WINDOW(window_), settings_.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window_), settings_.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(window_), settings_.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), settings_.skip_taskbar);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), settings_.focus);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_.get()));

    g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_.get(), "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_.get(), "ready-to-show", G_CALLBACK(on_ready_to_show), this);
    g_signal_connect(view_.get(), "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_.get(), "notify::uri", G_CALLBACK(on_uri_changed), this);
    g_signal_connect(view_.get(), "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);

    if (opener) {
        // The opener's request is loaded into this view by the web view
        // itself; the window appears once the page asks to be shown.
        shown_on_ready_ = settings_.visible;
    } else {
        // Sent before the first load, so the page has them when its first
        // document starts.
        GVariantBuilder scripts;
        g_variant_builder_init(&scripts, G_VARIANT_TYPE(messages::scripts_type));
        for (const auto& source : settings_.main_frame_scripts) g_variant_builder_add(&scripts, "s", source.c_str());
        webkit_web_view_send_message_to_page(view_.get(),
                                             webkit_user_message_new(messages::scripts, g_variant_builder_end(&scripts)),
                                             nullptr, nullptr, nullptr);
        webkit_web_view_load_uri(view_.get(), settings_.url.c_str());
        if (settings_.visible && settings_.focus) gtk_widget_show_all(window_);
        else if (settings_.visible) show_without_focus(window_);
    }
    return {};
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !self->settings_.navigation_filter) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (self->settings_.navigation_filter(uri ? uri : "")) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* GtkShellWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (!self->settings_.new_window_handler) return nullptr;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    NewWindowRequest request;
    request.url = uri ? uri : "";
    auto opener = std::make_shared<GRef<WebKitWebView>>(GRef<WebKitWebView>::share(view));
    request.features.opener = std::shared_ptr<void>(opener, opener->get());
    auto created = self->settings_.new_window_handler(request);
    auto* shell = dynamic_cast<GtkShellWindow*>(created.get());
    if (!shell || !shell->view_) return nullptr;
    return GTK_WIDGET(shell->view_.get());
}

void GtkShellWindow::on_ready_to_show(WebKitWebView* view, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (!self->shown_on_ready_ || !self->window_) return;
    self->shown_on_ready_ = false;
    if (!self->settings_.position && !self->settings_.features.position) {
        GdkRectangle geometry{};
        webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
        if (geometry.x || geometry.y) gtk_window_move(GTK_WINDOW(self->window_), geometry.x, geometry.y);
    }
    gtk_widget_show_all(self->window_);
}

void GtkShellWindow::on_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (!self->window_) return;
    // The page closed its own window (window.close()): to the program this
    // is the window going away like any other close.
    auto keep = self->app_.window_of(self);
    self->app_.window_event(*self, WindowEvent::CloseRequested);
    if (self->window_) gtk_widget_destroy(self->window_);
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

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    auto keep = self->app_.window_of(self);
    self->app_.window_event(*self, WindowEvent::CloseRequested);
    return FALSE;  // the close goes ahead
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    auto keep = self->app_.window_of(self);
    self->window_ = nullptr;
    if (self->view_) {
        g_signal_handlers_disconnect_by_data(self->view_.get(), self);
        self->view_.reset();
    }
    self->app_.forget_window(self->settings_.label, self);
    if (keep) self->app_.window_event(*self, WindowEvent::Destroyed);
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    self->app_.window_event(*self, WindowEvent::Focused);
    return FALSE;
}

}  // namespace brivane::platform::gtk
