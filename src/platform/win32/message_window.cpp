#include "platform/win32/message_window.h"

#include <future>

namespace brivane::platform::win32 {

Result<std::unique_ptr<MessageWindow>> MessageWindow::start(const wchar_t* class_name, Handler on_message) {
    std::unique_ptr<MessageWindow> self(new MessageWindow(std::move(on_message)));
    std::promise<HWND> made;
    auto window = made.get_future();
    MessageWindow* raw = self.get();
    self->thread_ = std::thread([raw, class_name, &made] {
        raw->thread_id_ = GetCurrentThreadId();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = class_name;
        RegisterClassExW(&wc);  // fails harmlessly when an earlier window registered it
        HWND w = CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, raw);
        made.set_value(w);
        if (!w) return;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    });
    self->window_ = window.get();
    if (!self->window_) {
        self->thread_.join();
        return error("cannot create a message window");
    }
    return self;
}

MessageWindow::~MessageWindow() {
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
}

LRESULT CALLBACK MessageWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<MessageWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_CLOSE: DestroyWindow(window); return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
    }
    if (self && self->on_message_ && self->on_message_(message, wparam, lparam)) return 0;
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace brivane::platform::win32
