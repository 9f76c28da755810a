// Making the window, its operations, and the window's own messages.
#include "platform/win32/shell/shell_window.h"

#include "common/texts.h"
#include "platform/win32/shell/shell_app.h"
#include "platform/win32/wide.h"

namespace brivane::platform::win32 {
namespace {

struct Styles {
    DWORD style;
    DWORD ex_style;
};

Styles styles_for(const WindowSettings& s) {
    DWORD style = s.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
    if (!s.resizable) style &= ~DWORD(WS_THICKFRAME | WS_MAXIMIZEBOX);
    else if (!s.decorations) style |= WS_THICKFRAME;
    DWORD ex = 0;
    if (s.always_on_top) ex |= WS_EX_TOPMOST;
    // Never takes the keyboard from the application in front, neither when
    // shown nor when clicked.
    if (!s.focus) ex |= WS_EX_NOACTIVATE;
    // A window that is never activated leaves the taskbar unless asked in.
    if (s.skip_taskbar) ex |= WS_EX_TOOLWINDOW;
    else if (!s.focus) ex |= WS_EX_APPWINDOW;
    return {style, ex};
}

// The outer size of a window whose client area is `inner`.
SIZE outer_size(Size inner, DWORD style, DWORD ex_style) {
    RECT r{0, 0, inner.width, inner.height};
    AdjustWindowRectEx(&r, style, FALSE, ex_style);
    return {r.right - r.left, r.bottom - r.top};
}

void register_class(HICON icon) {
    static const bool registered = [icon] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.hIcon = icon;
        wc.lpszClassName = shell_window_class;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
}

}  // namespace

ShellWindow::~ShellWindow() = default;

Result<void> ShellWindow::build() {
    register_class(app_.icon());
    const auto [style, ex_style] = styles_for(settings_);
    style_ = style;
    ex_style_ = ex_style;
    const SIZE outer = outer_size(settings_.inner_size, style, ex_style);
    auto position = settings_.position ? settings_.position : settings_.features.position;
    const int x = position ? position->x : CW_USEDEFAULT;
    const int y = position ? position->y : CW_USEDEFAULT;
    window_ = CreateWindowExW(ex_style, shell_window_class, wide(settings_.title).c_str(), style, x, y, outer.cx,
                              outer.cy, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window_) return error("cannot create the window " + settings_.label);
    // Ours from here on: the class's procedure knew nothing of this object.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
    if (auto view = start_view(); !view) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(std::exchange(window_, nullptr));
        return view;
    }
    if (settings_.visible) show_window();
    return {};
}

void ShellWindow::show_window() {
    if (settings_.focus) {
        ShowWindow(window_, SW_SHOW);
        SetForegroundWindow(window_);
    } else {
        ShowWindow(window_, SW_SHOWNOACTIVATE);
    }
}

template <class R, class F>
Task<Result<R>> ShellWindow::while_open(F fn) {
    auto self = shared_from_this();
    return app_.on_main([self, fn = std::move(fn)]() -> Result<R> {
        if (!self->window_) return error(std::string(texts::window_unavailable));
        return fn(*self);
    });
}

Task<Result<void>> ShellWindow::show() {
    return while_open<void>([](ShellWindow& w) -> Result<void> {
        w.show_window();
        return {};
    });
}
Task<Result<void>> ShellWindow::hide() {
    return while_open<void>([](ShellWindow& w) -> Result<void> {
        ShowWindow(w.window_, SW_HIDE);
        return {};
    });
}
Task<Result<void>> ShellWindow::focus() {
    return while_open<void>([](ShellWindow& w) -> Result<void> {
        SetForegroundWindow(w.window_);
        SetFocus(w.window_);
        return {};
    });
}
Task<Result<void>> ShellWindow::unminimize() {
    return while_open<void>([](ShellWindow& w) -> Result<void> {
        if (IsIconic(w.window_)) ShowWindow(w.window_, w.settings_.focus ? SW_RESTORE : SW_SHOWNOACTIVATE);
        return {};
    });
}
Task<Result<void>> ShellWindow::set_click_through(bool enabled) {
    return while_open<void>([enabled](ShellWindow& w) -> Result<void> {
        // A layered, transparent window lets the mouse through to what lies below.
        LONG_PTR ex = GetWindowLongPtrW(w.window_, GWL_EXSTYLE);
        ex = enabled ? ex | WS_EX_LAYERED | WS_EX_TRANSPARENT : ex & ~LONG_PTR(WS_EX_TRANSPARENT);
        SetWindowLongPtrW(w.window_, GWL_EXSTYLE, ex);
        if (enabled) SetLayeredWindowAttributes(w.window_, 0, 255, LWA_ALPHA);
        SetWindowPos(w.window_, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        return {};
    });
}
Task<Result<bool>> ShellWindow::is_visible() {
    return while_open<bool>([](ShellWindow& w) -> Result<bool> { return bool(IsWindowVisible(w.window_)); });
}
Task<Result<void>> ShellWindow::close() {
    return while_open<void>([](ShellWindow& w) -> Result<void> {
        PostMessageW(w.window_, WM_CLOSE, 0, 0);
        return {};
    });
}

LRESULT CALLBACK ShellWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<ShellWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    return self->on_message(message, wparam, lparam);
}

LRESULT ShellWindow::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    HWND w = window_;
    switch (message) {
    case WM_GETMINMAXINFO:
        if (settings_.min_inner_size) {
            const SIZE min = outer_size(*settings_.min_inner_size, style_, ex_style_);
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            info->ptMinTrackSize = {min.cx, min.cy};
        }
        return 0;
    case WM_SIZE:
        resize_view();
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wparam) != WA_INACTIVE) app_.window_event(*this, WindowEvent::Focused);
        break;
    case WM_CLOSE: {
        auto keep = app_.window_of(this);
        app_.window_event(*this, WindowEvent::CloseRequested);
        // The close goes ahead.
        if (window_) DestroyWindow(window_);
        return 0;
    }
    case WM_DESTROY: {
        auto keep = app_.window_of(this);
        drop_view();
        window_ = nullptr;
        SetWindowLongPtrW(w, GWLP_USERDATA, 0);
        app_.forget_window(settings_.label, this);
        if (keep) app_.window_event(*this, WindowEvent::Destroyed);
        return 0;
    }
    }
    return DefWindowProcW(w, message, wparam, lparam);
}

}  // namespace brivane::platform::win32
