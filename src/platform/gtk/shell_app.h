// The GTK shell's application: the event loop on the main thread, the
// windows by label, the command bridge and the shell's services.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_config.h"
#include "platform/gtk/glib_ptr.h"
#include "platform/bridge.h"
#include "platform/linux/single_instance.h"
#include "platform/notifications.h"
#include "platform/process_lister.h"
#include "platform/shell.h"
#include "platform/shell_common.h"
#include "platform/shortcuts/shortcut_service.h"

namespace brivane::platform::gtk {

class GtkShellWindow;

class GtkShellApp : public ShellAppCalls<GtkShellApp, GtkShellWindow> {
public:
    explicit GtkShellApp(AppConfig config);
    // Shuts the runtime down in the destructor's body, while the members are still alive.
    ~GtkShellApp() override;

    Result<int> run();

    // Gives false once the loop has ended, and fn is then dropped unrun. Called on the main
    // thread, GLib may run fn at once, before this returns.
    bool post_to_main(std::function<void()> fn) override;
    Runtime& runtime() override { return runtime_; }
    std::filesystem::path config_dir() override;
    ShortcutService* shortcuts() override { return shortcuts_.get(); }
    NotificationService* notifications() override { return notifications_.get(); }
    std::shared_ptr<const ProcessLister> processes() override { return processes_; }

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    Bridge& bridge() { return bridge_; }
    const std::vector<std::string>& page_scripts() const { return page_scripts_; }
    const AppConfig& config() const { return config_; }
    void window_event(Window& w, WindowEvent e);

private:
    friend class ShellAppCalls<GtkShellApp, GtkShellWindow>;
    bool loop_ended() const { return loop_ended_.load(); }
    void quit_loop();
    // Gives false when this launch handed over to the running instance.
    Result<bool> init_services();
    // Needs instance_ set first, since it watches that object's descriptor.
    void watch_second_launches();

    // Stays ahead of bridge_ and assets_, whose constructors read it: members are built in the
    // order declared here.
    AppConfig config_;
    Runtime runtime_;
    Bridge bridge_;
    AssetServer assets_;
    std::thread::id main_thread_;
    WindowTable<GtkShellWindow> windows_;
    std::unique_ptr<SingleInstance> instance_;
    // Declared after instance_ and so destroyed before it, while the owner of the watched
    // descriptor still exists.
    SourceId instance_watch_;
    // Scripts of the shell's services, run in every top-level document.
    std::vector<std::string> page_scripts_;
    std::unique_ptr<ShortcutService> shortcuts_;
    std::unique_ptr<NotificationService> notifications_;
    std::shared_ptr<const ProcessLister> processes_;
    // Set when gtk_main returns; atomic because post_to_main reads it on whichever thread calls.
    std::atomic<bool> loop_ended_{false};
    bool quitting_ = false;
    int exit_status_ = 0;
    // The message of a failed setup. When set, run() gives it as the error and exit_status_ is
    // ignored.
    std::optional<std::string> fatal_;
};

}  // namespace brivane::platform::gtk
