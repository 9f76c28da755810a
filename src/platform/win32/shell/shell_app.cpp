#include "platform/win32/shell/shell_app.h"

#include <objbase.h>


#include "platform/win32/balloon_notifications.h"
#include "platform/win32/folders.h"
#include "platform/win32/hotkey_service.h"
#include "platform/win32/process_lister.h"
#include "platform/win32/shell/opener.h"
#include "platform/win32/shell/shell_window.h"

namespace brivane::platform::win32 {
namespace {

// The icon from PNG bytes, which icon resources may hold since Vista.
HICON icon_from_png(const std::string& png) {
    if (png.empty()) return nullptr;
    return CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(png.data())), DWORD(png.size()), TRUE,
                                    0x00030000, 0, 0, LR_DEFAULTCOLOR);
}

}  // namespace

Result<int> run(AppConfig config) {
    auto loader = load_webview_loader();
    if (!loader) return std::move(loader).take_error();
    // Lives until the process ends: background work may still hold it.
    auto* app = new ShellApp(std::move(config), *loader);
    return app->run();
}

ShellApp::ShellApp(AppConfig config, WebViewLoader loader)
    : config_(std::move(config)),
      loader_(loader),
      bridge_(*this, *config_.manifest, config_.commands),
      assets_(config_.assets),
      main_thread_(std::this_thread::get_id()),
      processes_(std::make_shared<ToolhelpProcessLister>()) {}

ShellApp::~ShellApp() {
    runtime_.shutdown();
    if (icon_) DestroyIcon(icon_);
}

std::filesystem::path ShellApp::config_dir() {
    auto folder = config_folder(config_.manifest->identity.identifier);
    return folder ? *folder : std::filesystem::path();
}

void ShellApp::window_event(Window& w, WindowEvent e) {
    if (config_.on_window_event) config_.on_window_event(*this, w, e);
}

void ShellApp::fail(std::string description) {
    if (fatal_ || quitting_) return;
    fatal_ = std::move(description);
    quitting_ = true;
    PostQuitMessage(0);
}

void ShellApp::serve_second_launch() {
    // The launch's message is read off the main thread; its handler comes
    // back to it.
    instance_->serve_one([this](std::vector<std::string> args, std::string cwd) {
        post_to_main([this, args = std::move(args), cwd = std::move(cwd)]() mutable {
            if (config_.on_second_instance) config_.on_second_instance(*this, std::move(args), std::move(cwd));
        });
    });
}

Result<bool> ShellApp::init_services() {
    for (ServiceKind kind : config_.services) {
        switch (kind) {
        case ServiceKind::Notifications: {
            auto service = make_balloon_service(config_.manifest->identity.product_name);
            if (!service) return error("notifications: " + service.error());
            notifications_ = std::move(*service);
            add_notification_shell_commands(bridge_);
            page_scripts_.push_back(notification_script());
            break;
        }
        case ServiceKind::SingleInstance: {
            auto instance = SingleInstance::acquire(config_.manifest->identity.identifier, config_.args, config_.cwd);
            if (!instance) return error("single instance: " + instance.error());
            if (!*instance) return false;
            instance_ = std::move(*instance);
            break;
        }
        case ServiceKind::GlobalShortcuts: {
            // Registered without any combination; the program arms them.
            auto service = make_hotkey_service([this](std::function<void()> fn) { post_to_main(std::move(fn)); });
            if (!service) return error("global shortcuts: " + service.error());
            shortcuts_ = std::move(*service);
            break;
        }
        case ServiceKind::Opener:
            bridge_.add_shell_command(std::string(opener_command), std::string(opener_permission), open_link);
            page_scripts_.push_back(opener_script());
            break;
        }
    }
    return true;
}

void ShellApp::loop() {
    for (;;) {
        HANDLE waits[1];
        DWORD count = 0;
        if (instance_ && instance_->event()) waits[count++] = instance_->event();
        const DWORD woke = MsgWaitForMultipleObjectsEx(count, waits, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (count && woke == WAIT_OBJECT_0) serve_second_launch();
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) return;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

Result<int> ShellApp::run() {
    // The web view's objects live in this thread's single-threaded apartment.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return error("cannot start COM");
    if (auto started = queue_.start(); !started) return std::move(started).take_error();
    auto go_on = init_services();
    if (!go_on) return std::move(go_on).take_error();
    if (!*go_on) return 0;
    icon_ = icon_from_png(config_.window_icon_png);
    start_environment();
    loop();
    queue_.end();
    if (fatal_) return error(*fatal_);
    return exit_status_;
}

}  // namespace brivane::platform::win32
