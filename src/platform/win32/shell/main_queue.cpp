#include "platform/win32/shell/main_queue.h"

namespace brivane::platform::win32 {
namespace {

constexpr wchar_t queue_class[] = L"BrivaneMainQueue";
constexpr UINT run_message = WM_APP + 1;

}  // namespace

Result<void> MainQueue::start() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = queue_class;
    RegisterClassExW(&wc);  // already registered by an earlier application of this process
    window_ = CreateWindowExW(0, queue_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
    if (!window_) return error("cannot create the main thread's message window");
    return {};
}

MainQueue::~MainQueue() {
    if (window_) DestroyWindow(window_);
}

bool MainQueue::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        if (ended_ || !window_) return false;
        queue_.push_back(std::move(fn));
        // One wake-up per batch: the window drains the whole queue.
        if (queue_.size() > 1) return true;
    }
    PostMessageW(window_, run_message, 0, 0);
    return true;
}

void MainQueue::end() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    ended_ = true;
    dropped.swap(queue_);
}

bool MainQueue::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

void MainQueue::run_queued() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
    }
    for (auto& fn : batch) fn();
}

LRESULT CALLBACK MainQueue::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<MainQueue*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == run_message && self) {
        self->run_queued();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace brivane::platform::win32
