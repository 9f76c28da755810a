// The Win32 shell's application: the message loop on the main thread, the
// windows by label, the command bridge and the shell's services.
#pragma once

#include <windows.h>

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
#include "platform/bridge.h"
#include "platform/notifications.h"
#include "platform/process_lister.h"
#include "platform/shell.h"
#include "platform/shell_common.h"
#include "platform/shortcuts/shortcut_service.h"
#include "platform/win32/shell/com.h"
#include "platform/win32/shell/loader.h"
#include "platform/win32/shell/main_queue.h"
#include "platform/win32/single_instance.h"
#include "platform/win32/webview2/environment.h"

namespace brivane::platform::win32 {

class ShellWindow;

class ShellApp : public ShellAppCalls<ShellApp, ShellWindow> {
public:
    ShellApp(AppConfig config, WebViewLoader loader);
    ~ShellApp() override;

    Result<int> run();

    bool post_to_main(std::function<void()> fn) override { return queue_.post(std::move(fn)); }
    Runtime& runtime() override { return runtime_; }
    std::filesystem::path config_dir() override;
    ShortcutService* shortcuts() override { return shortcuts_.get(); }
    NotificationService* notifications() override { return notifications_.get(); }
    std::shared_ptr<const ProcessLister> processes() override { return processes_; }

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    Bridge& bridge() { return bridge_; }
    const AssetServer& assets() const { return assets_; }
    const std::vector<std::string>& page_scripts() const { return page_scripts_; }
    const AppConfig& config() const { return config_; }
    HICON icon() const { return icon_; }
    webview2::ICoreWebView2Environment* environment() const { return environment_.get(); }
    void window_event(Window& w, WindowEvent e);
    // Ends the loop with a fatal error: start-up cannot go on.
    void fail(std::string description);

private:
    friend class ShellAppCalls<ShellApp, ShellWindow>;
    bool loop_ended() const { return queue_.ended(); }
    void quit_loop() { PostQuitMessage(0); }
    // Gives false when this launch handed over to the running instance.
    Result<bool> init_services();
    void serve_second_launch();
    void start_environment();
    void loop();

    AppConfig config_;
    WebViewLoader loader_;
    Runtime runtime_;
    Bridge bridge_;
    AssetServer assets_;
    MainQueue queue_;
    std::thread::id main_thread_;
    WindowTable<ShellWindow> windows_;
    std::unique_ptr<SingleInstance> instance_;
    std::vector<std::string> page_scripts_;
    std::unique_ptr<ShortcutService> shortcuts_;
    std::unique_ptr<NotificationService> notifications_;
    std::shared_ptr<const ProcessLister> processes_;
    HICON icon_ = nullptr;
    ComPtr<webview2::ICoreWebView2Environment> environment_;
    bool quitting_ = false;
    int exit_status_ = 0;
    std::optional<std::string> fatal_;
};

}  // namespace brivane::platform::win32
