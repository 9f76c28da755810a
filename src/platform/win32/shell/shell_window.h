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

#include "platform/bridge.h"
#include "platform/shell.h"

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
    // The web view's part (shell_view.cpp).
    void resize_view();
    void drop_view();

    ShellApp& app_;
    WindowSettings settings_;
    HWND window_ = nullptr;
    DWORD style_ = 0;
    DWORD ex_style_ = 0;
};

}  // namespace brivane::platform::win32
