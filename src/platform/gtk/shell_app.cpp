#include "platform/gtk/shell_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "platform/gtk/asset_scheme.h"
#include "platform/gtk/glib_ptr.h"
#include "platform/gtk/notifications.h"
#include "platform/gtk/opener.h"
#include "platform/gtk/shell_window.h"
#include "platform/gtk/tls_trust.h"
#include "platform/linux/proc_process_lister.h"

namespace brivane::platform::gtk {
namespace {

// The web-process extension sits beside the executable in the build tree;
// an installed or unpacked tree keeps it in the package's library folder,
// at the same place relative to bin/ wherever the tree was put.
std::filesystem::path extension_folder() {
    std::error_code ec;
    const auto bin = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    if (auto beside = bin / "brivane-webext"; std::filesystem::is_directory(beside, ec)) return beside;
    return (bin / BRIVANE_EXTENSION_FROM_BIN).lexically_normal();
}

// The window class (X11) and application id (Wayland) are the identifier,
// so that the desktop matches our windows to the installed desktop entry.
// Set after GTK's start-up, which would derive the class from the program
// name; windows read both when they are created.
void set_application_class(const std::string& identifier) {
    g_set_prgname(identifier.c_str());
    gdk_set_program_class(identifier.c_str());
}

void set_default_icon(const std::string& png) {
    if (png.empty()) return;
    GRef<GInputStream> stream(g_memory_input_stream_new_from_data(png.data(), gssize(png.size()), nullptr));
    GRef<GdkPixbuf> icon(gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr));
    if (icon) gtk_window_set_default_icon(icon.get());
}

}  // namespace

GtkShellApp::GtkShellApp(AppConfig config)
    : config_(std::move(config)),
      bridge_(*this, *config_.manifest, config_.commands),
      assets_(config_.assets),
      main_thread_(std::this_thread::get_id()),
      processes_(std::make_shared<ProcProcessLister>()) {}

GtkShellApp::~GtkShellApp() { runtime_.shutdown(); }

std::filesystem::path GtkShellApp::config_dir() {
    return std::filesystem::path(g_get_user_config_dir()) / config_.manifest->identity.identifier;
}

void GtkShellApp::window_event(Window& w, WindowEvent e) {
    if (config_.on_window_event) config_.on_window_event(*this, w, e);
}

bool GtkShellApp::post_to_main(std::function<void()> fn) {
    if (loop_ended_) return false;
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
}

void GtkShellApp::quit_loop() { gtk_main_quit(); }

void GtkShellApp::watch_second_launches() {
    instance_watch_ = SourceId(g_unix_fd_add(
        instance_->fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
            auto* self = static_cast<GtkShellApp*>(data);
            // Only the accept happens here; the launch's message is read
            // off the main thread and its handler comes back to it.
            self->instance_->serve_one([self](std::vector<std::string> args, std::string cwd) {
                self->post_to_main([self, args = std::move(args), cwd = std::move(cwd)]() mutable {
                    if (self->config_.on_second_instance)
                        self->config_.on_second_instance(*self, std::move(args), std::move(cwd));
                });
            });
            return G_SOURCE_CONTINUE;
        },
        this));
}

Result<bool> GtkShellApp::init_services() {
    for (ServiceKind kind : config_.services) {
        switch (kind) {
        case ServiceKind::Notifications:
            notifications_ = make_libnotify_service(config_.manifest->identity.product_name);
            add_notification_shell_commands(bridge_);
            page_scripts_.push_back(notification_script());
            break;
        case ServiceKind::SingleInstance: {
            auto instance = SingleInstance::acquire(config_.manifest->identity.identifier, config_.args, config_.cwd);
            if (!instance) return error("single instance: " + instance.error());
            if (!*instance) return false;
            instance_ = std::move(*instance);
            watch_second_launches();
            break;
        }
        case ServiceKind::GlobalShortcuts:
            // Registered without any combination; the program arms them.
            shortcuts_ = make_shortcut_service([this](std::function<void()> fn) { run_on_main(std::move(fn)); });
            break;
        case ServiceKind::Opener:
            bridge_.add_shell_command(std::string(opener_command), std::string(opener_permission), open_link);
            page_scripts_.push_back(opener_script());
            break;
        }
    }
    return true;
}

Result<int> GtkShellApp::run() {
    if (!gtk_init_check(nullptr, nullptr)) return error("cannot open the display");
    set_application_class(config_.manifest->identity.identifier);
    auto go_on = init_services();
    if (!go_on) return std::move(go_on).take_error();
    if (!*go_on) return 0;

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_set_web_extensions_directory(context, extension_folder().c_str());
    register_asset_scheme(context, assets_);
    trust_certificate(context, config_.trusted_certificate, config_.trusted_certificate_hosts);
    set_default_icon(config_.window_icon_png);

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

}  // namespace brivane::platform::gtk
