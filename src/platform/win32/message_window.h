// A message-only window on a thread of its own that runs its message loop:
// what the notification area and the hot keys talk to.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <thread>

#include "common/result.h"

namespace brivane::platform::win32 {

class MessageWindow {
public:
    // Called on the window's thread for each message; true when handled.
    using Handler = std::function<bool(UINT message, WPARAM wparam, LPARAM lparam)>;

    static Result<std::unique_ptr<MessageWindow>> start(const wchar_t* class_name, Handler on_message);
    // Closes the window and waits for its thread.
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    HWND get() const { return window_; }
    DWORD thread_id() const { return thread_id_; }

private:
    explicit MessageWindow(Handler on_message) : on_message_(std::move(on_message)) {}
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    Handler on_message_;
    HWND window_ = nullptr;
    DWORD thread_id_ = 0;
    std::thread thread_;
};

}  // namespace brivane::platform::win32
