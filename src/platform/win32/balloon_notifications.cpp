/*
 * Shows each notification as an icon with a balloon in the notification area and deletes the icon
 * when the balloon ends. show() adds the icon, records its id in shown_, asks for version 4 events
 * and then sets the balloon text. The end events reach the message window's callback, which hands
 * the id to balloon_ended(). shown_, guarded by mutex_, says which icons still need a NIM_DELETE:
 * whoever takes an id out of it does the delete. start() must succeed before show(), because each
 * icon is tied to the window it makes.
 */
#include "platform/win32/balloon_notifications.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "platform/win32/message_window.h"
#include "platform/win32/wide.h"

namespace brivane::platform::win32 {
namespace {

constexpr UINT kCallback = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"BrivaneNotificationBalloons";

bool is_high_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

template <std::size_t N>
void put(wchar_t (&field)[N], std::wstring_view text) {
    // Longer text is cut to leave room for the terminator: a field of 128 takes at most 127 units.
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
        std::set<UINT> left;
        {
            std::lock_guard lock(mutex_);
            // Emptying shown_ first means that an end event arriving now finds no id to erase, so
            // no icon is deleted twice. The window still exists here, as base() needs. After a
            // failed start() the set is empty and the missing window is not touched.
            left.swap(shown_);
        }
        for (UINT id : left) remove(id);
    }

    // The window that receives the icons' events, on a thread of its own.
    Result<void> start() {
        auto made = MessageWindow::start(kWindowClass, [this](UINT message, WPARAM, LPARAM lparam) {
            if (message != kCallback) return false;
            // In version 4 events the low word of lparam is the event and the high word the icon's
            // id.
            switch (LOWORD(lparam)) {
                case NIN_BALLOONTIMEOUT:
                case NIN_BALLOONUSERCLICK:
                case NIN_BALLOONHIDE: balloon_ended(HIWORD(lparam)); break;
            }
            return true;
        });
        if (!made) return std::move(made).take_error();
        window_ = std::move(*made);
        return {};
    }

    Result<void> show(const std::string& title, const std::string& body) override {
        // The atomic counter gives concurrent calls different ids without taking mutex_.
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
            // Recorded before the balloon is asked for, so that even an end event arriving during
            // NIM_MODIFY finds the id.
            shown_.insert(data.uID);
        }
        // The newer events say which icon they are about.
        data.uVersion = NOTIFYICON_VERSION_4;
        calls_->call(NIM_SETVERSION, data);
        // Only the balloon fields are marked valid now, so NIM_MODIFY leaves the icon, tip and
        // callback as they were added.
        data.uFlags = NIF_INFO;
        put(data.szInfoTitle, fit_units(wide(notification_text(title)), balloon_title_units));
        put(data.szInfo, fit_units(wide(notification_text(body)), balloon_body_units));
        data.dwInfoFlags = NIIF_NONE;
        if (calls_->call(NIM_MODIFY, data)) return {};
        // Goes through shown_ rather than straight to remove(), in case an event has already taken
        // the icon away.
        balloon_ended(data.uID);
        return error("the notification area refused the balloon");
    }

private:
    NOTIFYICONDATAW base(UINT id) const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window_->get();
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
            // An id that is unknown or already taken erases nothing, so a second end event for the
            // same balloon stops here.
            if (!shown_.erase(id)) return;
        }
        remove(id);
    }

    const std::wstring tip_;
    std::unique_ptr<NotifyIconCalls> calls_;
    std::atomic<UINT> next_id_{1};
    std::mutex mutex_;
    std::set<UINT> shown_;
    // Last, so that it goes first: its thread reaches the members above.
    std::unique_ptr<MessageWindow> window_;
};

}  // namespace

std::wstring fit_units(std::wstring_view text, std::size_t units) {
    if (text.size() <= units) return std::wstring(text);
    if (units == 0) return {};
    std::size_t keep = units - 1;  // room for the ellipsis
    // The cut would fall between the halves of a pair, so the first half goes too. With units 4,
    // "abcdef" keeps 3 and gives "abc…", but if the third unit is a high surrogate only 2 are kept
    // before the ellipsis.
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
