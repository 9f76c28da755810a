#include "platform/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "common/url.h"
#include "platform/gtk/opener.h"
#include "platform/linux/proc_process_lister.h"
#include "platform/shortcuts/shortcut_service.h"
#include "platform/single_instance.h"

namespace brivane::platform::gtk {
namespace {

class GtkShellApp;

std::filesystem::path extension_folder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return exe.parent_path() / "brivane-webext";
}

std::string origin_of(const std::string& address) {
    auto url = parse_url(address);
    return url ? url->origin() : std::string("null");
}

class GtkShellWindow : public Window, public std::enable_shared_from_this<GtkShellWindow> {
public:
    GtkShellWindow(GtkShellApp& app, WindowSpec params) : app_(app), spec_(std::move(params)) {}
    ~GtkShellWindow() override;

    const std::string& label() const override { return spec_.label; }
    Result<std::string> current_url() override;
    void eval(std::string script, std::function<void(Result<void>)> done = {}) override;
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> focus() override;
    Result<void> unminimize() override;
    Result<void> set_click_through(bool enabled) override;
    Result<bool> is_visible() override;
    Result<void> close() override;

    // Main thread only.
    Result<void> build();
    WebKitWebView* view() const { return view_; }
    void send_event(const std::string& event, const std::string& payload);

private:
    Result<void> on_main(const std::function<Result<void>()>& fn);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_ready_to_show(WebKitWebView*, gpointer);
    static void on_view_close(WebKitWebView*, gpointer);
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
    static void on_destroy(GtkWidget*, gpointer);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer);

    GtkShellApp& app_;
    WindowSpec spec_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool shown_on_ready_ = false;
};

class GtkShellApp : public App {
public:
    explicit GtkShellApp(AppConfig config)
        : config_(std::move(config)),
          bridge_(*this, *config_.manifest, config_.commands),
          assets_(config_.assets),
          main_thread_(std::this_thread::get_id()) {}

    ~GtkShellApp() override { runtime_.shutdown(); }

    Result<int> run();

    std::shared_ptr<Window> get_window(std::string_view label) override {
        std::lock_guard lock(windows_mutex_);
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second;
    }
    Result<std::shared_ptr<Window>> create_window(WindowSpec params) override;
    void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    void exit(int status) override;
    void run_on_main(std::function<void()> fn) override;
    Runtime& runtime() override { return runtime_; }
    std::filesystem::path config_dir() override {
        return std::filesystem::path(g_get_user_config_dir()) / config_.manifest->identity.identifier;
    }
    ShortcutService* shortcuts() override { return shortcuts_.get(); }
    std::shared_ptr<const ProcessLister> processes() override { return processes_; }

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    // Runs fn on the main thread without waiting.
    void post_to_main(std::function<void()> fn);

    Bridge& bridge() { return bridge_; }
    const std::vector<std::string>& page_scripts() const { return page_scripts_; }
    const AppConfig& config() const { return config_; }
    void forget_window(const std::string& label, GtkShellWindow* which) {
        std::lock_guard lock(windows_mutex_);
        auto it = windows_.find(label);
        if (it != windows_.end() && it->second.get() == which) windows_.erase(it);
    }
    std::shared_ptr<GtkShellWindow> window_of(GtkShellWindow* raw) {
        std::lock_guard lock(windows_mutex_);
        for (auto& [label, w] : windows_)
            if (w.get() == raw) return w;
        return nullptr;
    }
    void window_event(Window& w, WindowEvent e) {
        if (config_.on_window_event) config_.on_window_event(*this, w, e);
    }

private:
    Result<bool> init_services();
    void init_web_context();
    void set_default_icon();
    static void serve_asset(WebKitURISchemeRequest* request, gpointer self);

    AppConfig config_;
    Runtime runtime_;
    Bridge bridge_;
    AssetServer assets_;
    std::thread::id main_thread_;
    std::mutex windows_mutex_;
    std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows_;
    std::unique_ptr<SingleInstance> instance_;
    // Scripts of the shell's services, run in every top-level document.
    std::vector<std::string> page_scripts_;
    std::unique_ptr<ShortcutService> shortcuts_;
    std::shared_ptr<const ProcessLister> processes_ = std::make_shared<ProcProcessLister>();
    std::atomic<bool> loop_ended_{false};
    int exit_status_ = 0;
    std::optional<std::string> fatal_;
    WebKitWebContext* context_ = nullptr;
};

// ---------------------------------------------------------------- window

GtkShellWindow::~GtkShellWindow() = default;

Result<void> GtkShellWindow::on_main(const std::function<Result<void>()>& fn) {
    Result<void> result = error("window closed");
    app_.run_on_main([&] {
        if (!window_) return;
        result = fn();
    });
    return result;
}

Result<std::string> GtkShellWindow::current_url() {
    Result<std::string> result = error("window closed");
    app_.run_on_main([&] {
        if (!view_) return;
        const char* uri = webkit_web_view_get_uri(view_);
        if (uri && *uri) result = std::string(uri);
        else result = error("no address");
    });
    return result;
}

void GtkShellWindow::eval(std::string script, std::function<void(Result<void>)> done) {
    auto self = shared_from_this();
    app_.post_to_main([self, script = std::move(script), done = std::move(done)]() mutable {
        if (!self->view_) {
            if (done) done(error("window closed"));
            return;
        }
        // A final value the view cannot hand back (a promise, a node) would
        // be reported as a failure although the script ran.
        script += "\n;undefined";
        auto* heap = done ? new std::function<void(Result<void>)>(std::move(done)) : nullptr;
        webkit_web_view_evaluate_javascript(
            self->view_, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* res, gpointer data) {
                GError* err = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &err);
                auto* cb = static_cast<std::function<void(Result<void>)>*>(data);
                if (cb) (*cb)(err ? Result<void>(error(err->message)) : Result<void>());
                if (err) g_error_free(err);
                if (value) g_object_unref(value);
                delete cb;
            },
            heap);
    });
}

Result<void> GtkShellWindow::show() {
    return on_main([&]() -> Result<void> {
        gtk_widget_show_all(window_);
        return {};
    });
}
Result<void> GtkShellWindow::hide() {
    return on_main([&]() -> Result<void> {
        gtk_widget_hide(window_);
        return {};
    });
}
Result<void> GtkShellWindow::focus() {
    return on_main([&]() -> Result<void> {
        gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
        if (GdkWindow* gw = gtk_widget_get_window(window_)) gdk_window_focus(gw, GDK_CURRENT_TIME);
        return {};
    });
}
Result<void> GtkShellWindow::unminimize() {
    return on_main([&]() -> Result<void> {
        gtk_window_deiconify(GTK_WINDOW(window_));
        return {};
    });
}
Result<void> GtkShellWindow::set_click_through(bool enabled) {
    return on_main([&]() -> Result<void> {
        if (!gtk_widget_get_realized(window_)) gtk_widget_realize(window_);
        if (enabled) {
            cairo_region_t* empty = cairo_region_create();
            gtk_widget_input_shape_combine_region(window_, empty);
            cairo_region_destroy(empty);
        } else {
            gtk_widget_input_shape_combine_region(window_, nullptr);
        }
        return {};
    });
}
Result<bool> GtkShellWindow::is_visible() {
    Result<bool> result = error("window closed");
    app_.run_on_main([&] {
        if (window_) result = bool(gtk_widget_get_visible(window_));
    });
    return result;
}
Result<void> GtkShellWindow::close() {
    return on_main([&]() -> Result<void> {
        gtk_window_close(GTK_WINDOW(window_));
        return {};
    });
}

void GtkShellWindow::send_event(const std::string& event, const std::string& payload) {
    if (!view_) return;
    GVariant* params = g_variant_new("(ss)", event.c_str(), payload.c_str());
    webkit_web_view_send_message_to_page(view_, webkit_user_message_new("brivane.event", params), nullptr, nullptr,
                                         nullptr);
}

Result<void> GtkShellWindow::build() {
    WebKitWebView* opener = static_cast<WebKitWebView*>(spec_.features.opener.get());
    if (opener) {
        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener));
    } else {
        // The shell's service scripts run in every top-level document; the
        // window's own scripts go to its page alone (see send_page_scripts).
        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        for (const auto& source : app_.page_scripts()) {
            WebKitUserScript* script =
                webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(ucm, script);
            webkit_user_script_unref(script);
        }
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
                                             "user-content-manager", ucm, nullptr));
        g_object_unref(ucm);
    }
    if (!view_) return error("cannot create a web view");
    g_object_ref_sink(view_);

    if (spec_.new_window_handler) {
        // The new-window handler decides about every window.open, also those
        // made after an await, away from a user gesture.
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    }

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), spec_.title.c_str());
    // The label doubles as the X11 window role, which tools can read.
    gtk_window_set_role(GTK_WINDOW(window_), spec_.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), spec_.inner_size.width, spec_.inner_size.height);
    if (spec_.min_inner_size) {
        GdkGeometry geometry{};
        geometry.min_width = spec_.min_inner_size->width;
        geometry.min_height = spec_.min_inner_size->height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    auto position = spec_.position ? spec_.position : spec_.features.position;
    if (position) gtk_window_move(GTK_WINDOW(window_), position->x, position->y);
    gtk_window_set_resizable(GTK_WINDOW(window_), spec_.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window_), spec_.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(window_), spec_.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), spec_.skip_taskbar);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), spec_.focus);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);

    if (opener) {
        // The opener's request is loaded into this view by the web view
        // itself; the window appears once the page asks to be shown.
        shown_on_ready_ = spec_.visible;
    } else {
        // Sent before the first load, so the page has them when its first
        // document starts.
        GVariantBuilder scripts;
        g_variant_builder_init(&scripts, G_VARIANT_TYPE("as"));
        for (const auto& source : spec_.main_frame_scripts) g_variant_builder_add(&scripts, "s", source.c_str());
        webkit_web_view_send_message_to_page(
            view_, webkit_user_message_new("brivane.scripts", g_variant_builder_end(&scripts)), nullptr, nullptr, nullptr);
        webkit_web_view_load_uri(view_, spec_.url.c_str());
        if (spec_.visible) gtk_widget_show_all(window_);
    }
    return {};
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !self->spec_.navigation_filter) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (self->spec_.navigation_filter(uri ? uri : "")) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* GtkShellWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (!self->spec_.new_window_handler) return nullptr;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    NewWindowRequest request;
    request.url = uri ? uri : "";
    g_object_ref(view);
    request.features.opener = std::shared_ptr<void>(view, [](void* v) { g_object_unref(v); });
    auto created = self->spec_.new_window_handler(request);
    auto* shell = dynamic_cast<GtkShellWindow*>(created.get());
    if (!shell || !shell->view_) return nullptr;
    return GTK_WIDGET(shell->view_);
}

void GtkShellWindow::on_ready_to_show(WebKitWebView* view, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (!self->shown_on_ready_ || !self->window_) return;
    self->shown_on_ready_ = false;
    if (!self->spec_.position && !self->spec_.features.position) {
        GdkRectangle geometry{};
        webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
        if (geometry.x || geometry.y) gtk_window_move(GTK_WINDOW(self->window_), geometry.x, geometry.y);
    }
    gtk_widget_show_all(self->window_);
}

void GtkShellWindow::on_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (self->window_) gtk_widget_destroy(self->window_);
}

gboolean GtkShellWindow::on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    const char* name = webkit_user_message_get_name(message);
    GVariant* params = webkit_user_message_get_parameters(message);
    auto reply_now = [message](bool ok, const std::string& text) {
        webkit_user_message_send_reply(
            message, webkit_user_message_new("brivane.reply", g_variant_new("(bs)", ok, text.c_str())));
    };
    // The document that called is on the view's current address only when
    // both agree on the origin; otherwise a navigation is under way and the
    // caller is not the page the address names.
    auto caller_for = [&](gboolean top, const char* document) {
        const char* current = webkit_web_view_get_uri(view);
        Caller caller{self->app_.window_of(self), bool(top)};
        if (!current || origin_of(current) != origin_of(document ? document : "")) caller.top_level = false;
        return caller;
    };

    if (g_strcmp0(name, "brivane.invoke") == 0 && params && g_variant_is_of_type(params, G_VARIANT_TYPE("(ssbs)"))) {
        const char *command, *args, *document;
        gboolean top;
        g_variant_get(params, "(&s&sb&s)", &command, &args, &top, &document);
        Caller caller = caller_for(top, document);
        g_object_ref(message);
        GtkShellApp& app = self->app_;
        app.bridge().invoke(caller, command, args, [&app, message](bool ok, std::string text) {
            app.post_to_main([message, ok, text = std::move(text)] {
                webkit_user_message_send_reply(
                    message, webkit_user_message_new("brivane.reply", g_variant_new("(bs)", ok, text.c_str())));
                g_object_unref(message);
            });
        });
        return TRUE;
    }
    if (g_strcmp0(name, "brivane.listen") == 0 && params && g_variant_is_of_type(params, G_VARIANT_TYPE("(sbbs)"))) {
        const char *event, *document;
        gboolean listen, top;
        g_variant_get(params, "(&sbb&s)", &event, &listen, &top, &document);
        auto ok = self->app_.bridge().check_event_access(caller_for(top, document), listen);
        reply_now(ok.ok(), ok.ok() ? std::string("null") : ok.error());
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
        g_signal_handlers_disconnect_by_data(self->view_, self);
        g_object_unref(self->view_);
        self->view_ = nullptr;
    }
    self->app_.forget_window(self->spec_.label, self);
    if (keep) self->app_.window_event(*self, WindowEvent::Destroyed);
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    self->app_.window_event(*self, WindowEvent::Focused);
    return FALSE;
}

// ------------------------------------------------------------------- app

void GtkShellApp::post_to_main(std::function<void()> fn) {
    if (loop_ended_) return;
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkShellApp::run_on_main(std::function<void()> fn) {
    if (on_main_thread()) return fn();
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    post_to_main([fn = std::move(fn), done] {
        fn();
        done->set_value();
    });
    // Once the loop has ended nothing will run it; give up rather than hang.
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (loop_ended_) return;
}

Result<std::shared_ptr<Window>> GtkShellApp::create_window(WindowSpec params) {
    Result<std::shared_ptr<Window>> result = error("the shell has stopped");
    run_on_main([&] {
        {
            std::lock_guard lock(windows_mutex_);
            if (windows_.count(params.label)) {
                result = error("a window labelled " + params.label + " already exists");
                return;
            }
        }
        auto w = std::make_shared<GtkShellWindow>(*this, params);
        {
            std::lock_guard lock(windows_mutex_);
            windows_[params.label] = w;
        }
        if (auto built = w->build(); !built) {
            forget_window(params.label, w.get());
            result = std::move(built).take_error();
            return;
        }
        result = std::shared_ptr<Window>(w);
    });
    return result;
}

void GtkShellApp::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    post_to_main([this, label = std::string(label), event = std::string(event), text = to_json_text(payload)] {
        std::shared_ptr<Window> w = get_window(label);
        if (auto* shell = dynamic_cast<GtkShellWindow*>(w.get())) shell->send_event(event, text);
    });
}

void GtkShellApp::exit(int status) {
    post_to_main([this, status] {
        exit_status_ = status;
        gtk_main_quit();
    });
}

void GtkShellApp::serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShellApp*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = self->assets_.serve(path ? path : "/");
    if (!served) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    GBytes* bytes = g_bytes_new(served->body.data(), served->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(served->body.size()));
    webkit_uri_scheme_response_set_content_type(response, served->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy.c_str());
    soup_message_headers_append(headers, "Content-Type", served->mime.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void GtkShellApp::init_web_context() {
    context_ = webkit_web_context_get_default();
    webkit_web_context_set_web_extensions_directory(context_, extension_folder().c_str());
    const std::string scheme(asset_scheme);
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), serve_asset, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    if (!config_.trusted_certificate.empty()) {
        GError* err = nullptr;
        GTlsCertificate* cert = g_tls_certificate_new_from_pem(config_.trusted_certificate.c_str(), -1, &err);
        if (cert) {
            for (const auto& host : config_.trusted_certificate_hosts)
                webkit_web_context_allow_tls_certificate_for_host(context_, cert, host.c_str());
            g_object_unref(cert);
        }
        if (err) g_error_free(err);
    }
}

void GtkShellApp::set_default_icon() {
    if (config_.window_icon_png.empty()) return;
    GInputStream* stream =
        g_memory_input_stream_new_from_data(config_.window_icon_png.data(), gssize(config_.window_icon_png.size()), nullptr);
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
    g_object_unref(stream);
}

// Gives false when this launch handed over to the running instance.
Result<bool> GtkShellApp::init_services() {
    for (ServiceKind kind : config_.services) {
        switch (kind) {
        case ServiceKind::Notifications:
            notify_init(config_.manifest->identity.product_name.c_str());
            break;
        case ServiceKind::SingleInstance: {
            auto instance = SingleInstance::acquire(config_.manifest->identity.identifier, config_.args, config_.cwd);
            if (!instance) return error("single instance: " + instance.error());
            if (!*instance) return false;
            instance_ = std::move(*instance);
            g_unix_fd_add(
                instance_->fd(), G_IO_IN,
                [](gint, GIOCondition, gpointer data) -> gboolean {
                    auto* self = static_cast<GtkShellApp*>(data);
                    self->instance_->serve_one([self](std::vector<std::string> args, std::string cwd) {
                        if (self->config_.on_second_instance)
                            self->config_.on_second_instance(*self, std::move(args), std::move(cwd));
                    });
                    return G_SOURCE_CONTINUE;
                },
                this);
            break;
        }
        case ServiceKind::GlobalShortcuts:
            // Registered without any combination; the program arms them.
            shortcuts_ = make_shortcut_service([this](std::function<void()> fn) { run_on_main(std::move(fn)); });
            break;
        case ServiceKind::Opener:
            bridge_.add_shell_command(std::string(opener_command), std::string(opener_permission), open_url);
            page_scripts_.push_back(opener_script());
            break;
        }
    }
    return true;
}

Result<int> GtkShellApp::run() {
    if (!gtk_init_check(nullptr, nullptr)) return error("cannot open the display");
    auto go_on = init_services();
    if (!go_on) return std::move(go_on).take_error();
    if (!*go_on) return 0;
    init_web_context();
    set_default_icon();

    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* self = static_cast<GtkShellApp*>(data);
            if (self->config_.setup) {
                if (auto ok = self->config_.setup(*self); !ok) {
                    self->fatal_ = ok.error();
                    gtk_main_quit();
                }
            }
            return G_SOURCE_REMOVE;
        },
        this);
    gtk_main();
    loop_ended_ = true;
    if (fatal_) return error(*fatal_);
    return exit_status_;
}

}  // namespace

Result<int> run(AppConfig config) {
    // Lives until the process ends: background work may still hold it.
    auto* app = new GtkShellApp(std::move(config));
    return app->run();
}

}  // namespace brivane::platform::gtk
