#include "platform/win32/balloon_notifications.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform/win32/wide.h"

namespace brivane::platform::win32 {
namespace {

constexpr UINT kCallback = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"BrivaneNotificationBalloons";

bool is_high_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

template <std::size_t N>
void put(wchar_t (&field)[N], std::wstring_view text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::copy_n(text.data(), n, field);
    field[n] = L'\0';
}

class ShellNotifyIcon final : public NotifyIconCalls {
public:
    bool call(DWORD message, NOTIFYICONDATAW& data) override { return Shell_NotifyIconW(message, &data); }
};

class BalloonService final : public NotificationService {
public:
    BalloonService(const std::string& app_name, std::unique_ptr<NotifyIconCalls> calls)
        : tip_(fit_units(wide(notification_text(app_name)), std::size(NOTIFYICONDATAW{}.szTip) - 1)),
          calls_(std::move(calls)) {}

    ~BalloonService() override {
        if (!thread_.joinable()) return;
        std::set<UINT> left;
        {
            std::lock_guard lock(mutex_);
            left.swap(shown_);
        }
        for (UINT id : left) remove(id);
        PostMessageW(window_, WM_CLOSE, 0, 0);
        thread_.join();
    }

    // The window that receives the icons' events, on a thread of its own.
    Result<void> start() {
        std::promise<HWND> made;
        auto window = made.get_future();
        thread_ = std::thread([this, &made] { run(made); });
        window_ = window.get();
        if (window_) return {};
        thread_.join();
        return error("cannot create the notification window");
    }

    Result<void> show(const std::string& title, const std::string& body) override {
        NOTIFYICONDATAW data = base(next_id_.fetch_add(1));
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
        data.uCallbackMessage = kCallback;
        data.hIcon = icon();
        put(data.szTip, tip_);
        // No lock of ours is held across a call: the notification area may
        // talk to our window meanwhile.
        if (!calls_->call(NIM_ADD, data)) return error("the notification area refused the icon");
        {
            std::lock_guard lock(mutex_);
            shown_.insert(data.uID);
        }
        // The newer events say which icon they are about.
        data.uVersion = NOTIFYICON_VERSION_4;
        calls_->call(NIM_SETVERSION, data);
        data.uFlags = NIF_INFO;
        put(data.szInfoTitle, fit_units(wide(notification_text(title)), balloon_title_units));
        put(data.szInfo, fit_units(wide(notification_text(body)), balloon_body_units));
        data.dwInfoFlags = NIIF_NONE;
        if (calls_->call(NIM_MODIFY, data)) return {};
        balloon_ended(data.uID);
        return error("the notification area refused the balloon");
    }

private:
    NOTIFYICONDATAW base(UINT id) const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window_;
        data.uID = id;
        return data;
    }

    static HICON icon() {
        // The program's own icon when it carries one.
        HICON own = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
        return own ? own : LoadIconW(nullptr, IDI_APPLICATION);
    }

    void remove(UINT id) {
        NOTIFYICONDATAW data = base(id);
        calls_->call(NIM_DELETE, data);
    }

    // An icon's balloon has gone: so does the icon, once.
    void balloon_ended(UINT id) {
        {
            std::lock_guard lock(mutex_);
            if (!shown_.erase(id)) return;
        }
        remove(id);
    }

    void run(std::promise<HWND>& made) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kWindowClass;
        // Already registered by an earlier service in this process is fine.
        RegisterClassExW(&wc);
        HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
        made.set_value(window);
        if (!window) return;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<BalloonService*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        switch (message) {
            case kCallback:
                switch (LOWORD(lparam)) {
                    case NIN_BALLOONTIMEOUT:
                    case NIN_BALLOONUSERCLICK:
                    case NIN_BALLOONHIDE:
                        if (self) self->balloon_ended(HIWORD(lparam));
                        break;
                }
                return 0;
            case WM_CLOSE: DestroyWindow(window); return 0;
            case WM_DESTROY: PostQuitMessage(0); return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    const std::wstring tip_;
    std::unique_ptr<NotifyIconCalls> calls_;
    std::thread thread_;
    HWND window_ = nullptr;
    std::atomic<UINT> next_id_{1};
    std::mutex mutex_;
    std::set<UINT> shown_;
};

}  // namespace

std::wstring fit_units(std::wstring_view text, std::size_t units) {
    if (text.size() <= units) return std::wstring(text);
    if (units == 0) return {};
    std::size_t keep = units - 1;  // room for the ellipsis
    if (keep > 0 && is_high_surrogate(text[keep - 1])) --keep;
    return std::wstring(text.substr(0, keep)) + L'\u2026';
}

std::unique_ptr<NotifyIconCalls> shell_notify_icon() { return std::make_unique<ShellNotifyIcon>(); }

Result<std::unique_ptr<NotificationService>> make_balloon_service(const std::string& app_name,
                                                                  std::unique_ptr<NotifyIconCalls> calls) {
    auto service = std::make_unique<BalloonService>(app_name, std::move(calls));
    if (auto ok = service->start(); !ok) return std::move(ok).take_error();
    return std::unique_ptr<NotificationService>(std::move(service));
}

}  // namespace brivane::platform::win32
