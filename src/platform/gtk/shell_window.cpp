// The window operations the program asks for, each run on the main thread.
#include "platform/gtk/shell_window.h"

#include <gdk/gdkx.h>

#include <optional>

#include "common/texts.h"
#include "platform/shell_common.h"
#include "platform/gtk/messages.h"
#include "platform/gtk/shell_app.h"

namespace brivane::platform::gtk {

GtkShellWindow::~GtkShellWindow() = default;

// Maps a window that must leave the keyboard where it is. After a click in
// it, GDK keeps that click's time as the window's user time and hands it to
// the window manager again on the next map, which then focuses the window:
// each map goes out with no user time at all.
void GtkShellWindow::show_without_focus(GtkWidget* w) {
    gtk_window_set_focus_on_map(GTK_WINDOW(w), FALSE);
    GdkWindow* gw = gtk_widget_get_window(w);
    // A window not yet realized has no GdkWindow, and one on Wayland has no X11 user time: both
    // skip this step.
    if (gw && GDK_IS_X11_WINDOW(gw)) gdk_x11_window_set_user_time(gw, 0);
    gtk_widget_show_all(w);
}

// Runs fn on the main thread with the GTK window, or gives window_unavailable without calling it.
// The test is made when the job runs, not when it is posted, as the window may close in between.
// The captured self keeps this object alive until then.
template <class R, class F>
Task<Result<R>> GtkShellWindow::while_open(F fn) {
    auto self = shared_from_this();
    return app_.on_main([self, fn = std::move(fn)]() -> Result<R> {
        if (!self->window_) return error(std::string(texts::window_unavailable));
        return fn(self->window_);
    });
}

// Fails with origin_unavailable, rather than giving an empty address, when the view is gone or no
// address is recorded.
Task<Result<std::string>> GtkShellWindow::current_url() {
    auto self = shared_from_this();
    return app_.on_main([self]() -> Result<std::string> {
        if (!self->view_ || self->committed_url_.empty()) return error(std::string(texts::origin_unavailable));
        return self->committed_url_;
    });
}

// Runs the script in whatever document the view holds when the job runs; eval_in is the one that
// names its document.
Task<Result<void>> GtkShellWindow::eval(std::string script) {
    // A final value the view cannot hand back (a promise, a node) would be
    // reported as a failure although the script ran.
    script += "\n;undefined";
    auto self = shared_from_this();
    return on_main_until_done(app_, [self, script = std::move(script)](std::function<void(Result<void>)> done) {
        if (!self->view_) return done(error(std::string(texts::window_unavailable)));
        // The C callback carries a single pointer, so done moves to the heap; the callback's
        // unique_ptr takes it back and frees it after the call.
        auto* heap = new std::function<void(Result<void>)>(std::move(done));
        webkit_web_view_evaluate_javascript(
            self->view_.get(), script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* res, gpointer data) {
                std::unique_ptr<std::function<void(Result<void>)>> cb(
                    static_cast<std::function<void(Result<void>)>*>(data));
                // Only err decides the outcome. The value is held just to release its reference.
                GErrorHolder err;
                GRef<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, err.out()));
                (*cb)(err ? Result<void>(error(std::string(texts::script_failed))) : Result<void>());
            },
            heap);
    });
}

// Runs the script only in the document with this token. A stale token fails here at once; a
// current one travels with the script, and the reply tells whether it ran.
Task<Result<void>> GtkShellWindow::eval_in(uint64_t document, std::string script) {
    auto self = shared_from_this();
    return on_main_until_done(app_, [self, document, script = std::move(script)](
                                        std::function<void(Result<void>)> done) {
        if (!self->view_) return done(error(std::string(texts::window_unavailable)));
        // Known here already to be gone; otherwise the web process judges,
        // since another document may start there before the script arrives.
        if (!self->document_known_ || document != self->document_token_)
            return done(error(std::string(texts::script_failed)));
        auto* heap = new std::function<void(Result<void>)>(std::move(done));
        // The cast matters because a variadic call must pass exactly the 64 bits that "t" reads.
        // "@ay" takes the ready-made byte array and its floating reference, so nothing is released
        // here.
        GVariant* params = g_variant_new("(t@ay)", guint64(document), messages::byte_array(script));
        webkit_web_view_send_message_to_page(
            self->view_.get(), webkit_user_message_new(messages::evaluate, params), nullptr,
            [](GObject* view, GAsyncResult* res, gpointer data) {
                std::unique_ptr<std::function<void(Result<void>)>> cb(
                    static_cast<std::function<void(Result<void>)>*>(data));
                // A failed send gives a null reply, which leaves ran FALSE and ends as
                // script_failed.
                GRef<WebKitUserMessage> reply(
                    webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), res, nullptr));
                GVariant* params = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
                gboolean ran = FALSE;
                // The type is tested first because g_variant_get requires a value that matches its
                // format string. A reply of another shape counts as a failure.
                if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(messages::reply_type))) {
                    GVariant* text = nullptr;
                    // "@ay" hands out a new reference, released right after: the reply's own text
                    // is not passed on, and each failure reads script_failed.
                    g_variant_get(params, "(b@ay)", &ran, &text);
                    g_variant_unref(text);
                }
                (*cb)(ran ? Result<void>() : Result<void>(error(std::string(texts::script_failed))));
            },
            heap);
    });
}

Task<Result<void>> GtkShellWindow::show() {
    // Copied before the job is posted, so the lambda needs nothing more from settings_.
    const bool focus = settings_.focus;
    return while_open<void>([focus](GtkWidget* w) -> Result<void> {
        if (focus) gtk_widget_show_all(w);
        else show_without_focus(w);
        return {};
    });
}
Task<Result<void>> GtkShellWindow::hide() {
    return while_open<void>([](GtkWidget* w) -> Result<void> {
        // Hiding keeps the widget and its view, so show() can map the same window again.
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
        // A request to the window manager: success means it was sent, not that the window is back
        // on screen.
        gtk_window_deiconify(GTK_WINDOW(w));
        return {};
    });
}
Task<Result<void>> GtkShellWindow::set_click_through(bool enabled) {
    return while_open<void>([enabled](GtkWidget* w) -> Result<void> {
        // Realizing creates the GdkWindow that carries the input shape without showing it, so this
        // also works before the first show().
        if (!gtk_widget_get_realized(w)) gtk_widget_realize(w);
        if (enabled) {
            // An empty region leaves no point of the window that takes the pointer, so clicks go
            // to what lies beneath. GTK keeps its own copy, hence the destroy. A null region,
            // below, removes the shape and the whole window takes input again.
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
    // This is GTK's own visible flag: a window that is minimized or covered by another still gives
    // true.
    return while_open<bool>([](GtkWidget* w) -> Result<bool> { return bool(gtk_widget_get_visible(w)); });
}
Task<Result<void>> GtkShellWindow::close() {
    return while_open<void>([](GtkWidget* w) -> Result<void> {
        // Asks as the title bar's close button does: GTK sends the delete event later from the
        // loop, and a handler may refuse it. Success therefore does not mean the window is gone.
        gtk_window_close(GTK_WINDOW(w));
        return {};
    });
}

}  // namespace brivane::platform::gtk
