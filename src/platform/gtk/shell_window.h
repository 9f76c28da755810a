// One window of the GTK shell: a toplevel holding one web view. Besides the
// window operations, it keeps what the bridge needs to judge a call: which
// top-level document the view has committed, and whether a main-frame load
// is pending.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/glib_ptr.h"
#include "platform/bridge.h"
#include "platform/shell.h"

namespace brivane::platform::gtk {

class GtkShellApp;

class GtkShellWindow : public Window, public std::enable_shared_from_this<GtkShellWindow> {
public:
    GtkShellWindow(GtkShellApp& app, WindowSettings settings) : app_(app), settings_(std::move(settings)) {}
    ~GtkShellWindow() override;

    const std::string& label() const override { return settings_.label; }
    Task<Result<std::string>> current_url() override;
    Task<Result<Document>> current_document() override;
    Task<Result<void>> eval(std::string script) override;
    Task<Result<void>> eval_in(uint64_t document, std::string script) override;
    Task<Result<void>> show() override;
    Task<Result<void>> hide() override;
    Task<Result<void>> focus() override;
    Task<Result<void>> unminimize() override;
    Task<Result<void>> set_click_through(bool enabled) override;
    Task<Result<bool>> is_visible() override;
    Task<Result<void>> close() override;

    // Main thread only.
    Result<void> build();
    WebKitWebView* view() const { return view_.get(); }
    // Delivers a shell event to that document alone; to the view's current
    // one when none is named.
    void send_event(std::optional<uint64_t> document, const std::string& event, const std::string& payload);

private:
    // Runs fn(window widget) on the main thread while the window exists.
    template <class R, class F>
    Task<Result<R>> while_open(F fn);

    struct CallingDocument {
        bool top_level;
        uint64_t token;
        std::string url;
    };
    Caller judge(const CallingDocument& doc);
    static void show_without_focus(GtkWidget* w);

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_ready_to_show(WebKitWebView*, gpointer);
    static void on_view_close(WebKitWebView*, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
    static void on_uri_changed(WebKitWebView*, GParamSpec*, gpointer);
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
    static void on_destroy(GtkWidget*, gpointer);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer);

    GtkShellApp& app_;
    WindowSettings settings_;
    GtkWidget* window_ = nullptr;  // owned by GTK as a toplevel
    GRef<WebKitWebView> view_;
    bool shown_on_ready_ = false;

    // The view's document, main thread only. The address is the committed
    // one: during a pending load the view already reports the requested one.
    bool load_pending_ = false;
    std::string committed_url_;
    uint64_t document_token_ = 0;
    std::string document_url_;  // as the document's own start reported it
    bool document_known_ = false;
};

}  // namespace brivane::platform::gtk
