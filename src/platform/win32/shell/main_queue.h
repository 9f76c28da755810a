// The main thread's queue: work posted from any thread to a message-only
// window of the main thread, run there by its message loop.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

#include "common/result.h"

namespace brivane::platform::win32 {

class MainQueue {
public:
    // On the main thread, before its loop runs.
    Result<void> start();
    ~MainQueue();

    // False (and fn dropped) once the loop has ended.
    bool post(std::function<void()> fn);
    // After the loop: what is still queued is dropped, nothing more is taken.
    void end();
    bool ended() const;

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void run_queued();

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool ended_ = false;
    HWND window_ = nullptr;
};

}  // namespace brivane::platform::win32
