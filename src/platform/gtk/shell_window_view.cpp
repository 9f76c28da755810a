// Making the window and its view, and the view's and window's own signals.
#include "platform/gtk/shell_window.h"

#include "platform/gtk/messages.h"
#include "platform/gtk/shell_app.h"

namespace brivane::platform::gtk {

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
