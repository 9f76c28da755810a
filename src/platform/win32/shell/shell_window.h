// One window of the Win32 shell: a top-level window holding one web view.
// Besides the window operations, it keeps what the bridge needs to judge a
// call: which top-level document the view has committed, and whether a
// navigation of it is pending.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"
#include "platform/bridge.h"
#include "platform/shell.h"
#include "platform/win32/shell/com.h"
#include "platform/win32/webview2/webview2.h"

namespace brivane::platform::win32 {

class ShellApp;

inline constexpr wchar_t shell_window_class[] = L"BrivaneWindow";

class ShellWindow : public Window, public std::enable_shared_from_this<ShellWindow> {
public:
    ShellWindow(ShellApp& app, WindowSettings settings) : app_(app), settings_(std::move(settings)) {}
    ~ShellWindow() override;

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
    HWND hwnd() const { return window_; }
    // Delivers a shell event to that document alone; to the view's current
    // one when none is named.
    void send_event(std::optional<uint64_t> document, const std::string& event, const std::string& payload);

private:
    // Runs fn(window) on the main thread while the window exists.
    template <class R, class F>
    Task<Result<R>> while_open(F fn);

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);
    void show_window();
    // The web view (shell_view.cpp) and its documents (shell_document.cpp).
    void resize_view();
    void drop_view();
    Result<void> start_view();
    HRESULT attach_view(webview2::ICoreWebView2Controller* controller);
    void watch_view();
    void serve_asset(webview2::ICoreWebView2WebResourceRequestedEventArgs* args);
    void on_new_window(webview2::ICoreWebView2NewWindowRequestedEventArgs* args);
    void on_content_loading(uint64_t navigation);
    void on_message(webview2::ICoreWebView2Frame* frame, webview2::ICoreWebView2WebMessageReceivedEventArgs* args);
    Caller judge(bool top_level, const std::string& url, const std::string& name);
    // Answers one call of that document, if it is still the one shown.
    void reply(webview2::ICoreWebView2Frame* frame, uint64_t token, const std::string& document, const Json& id,
               bool ok, const std::string& text);
    void run_script(std::optional<uint64_t> document, std::string script, std::function<void(Result<void>)> done);

    ShellApp& app_;
    WindowSettings settings_;
    HWND window_ = nullptr;
    DWORD style_ = 0;
    DWORD ex_style_ = 0;

    ComPtr<webview2::ICoreWebView2Controller> controller_;
    ComPtr<webview2::ICoreWebView2> view_;
    // The view's document, main thread only. The address is the committed
    // one: during a pending navigation the view reports the requested one.
    bool load_pending_ = false;
    uint64_t pending_navigation_ = 0;
    std::string committed_url_;
    uint64_t document_token_ = 0;  // 0: none committed yet
    uint64_t documents_ = 0;
    std::string document_name_;  // the bridge's own name for it, from its hello
};

}  // namespace brivane::platform::win32
