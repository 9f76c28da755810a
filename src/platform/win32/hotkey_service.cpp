/*
 * Registers accelerators as system hot keys and reports each press and release through post_.
 * Bindings, layout and hook belong to the message window's thread; calls from other threads are
 * sent there as kRun messages and waited for, so the bindings need no lock. WM_HOTKEY begins a
 * press, and the keyboard hook or the timer's check ends it. The same timer notices a new
 * foreground layout and registers again the keys it moves. start() must succeed before a shortcut
 * is registered.
 */
#include "platform/win32/hotkey_service.h"

#include "platform/win32/message_window.h"

#include <future>
#include <string>
#include <vector>

namespace brivane::platform::win32 {
namespace {

constexpr UINT kRun = WM_APP + 1;
constexpr UINT_PTR kCheckTimer = 1;

UINT system_modifiers(uint8_t modifiers) {
    UINT out = 0;
    if (modifiers & modifier::control) out |= MOD_CONTROL;
    if (modifiers & modifier::shift) out |= MOD_SHIFT;
    if (modifiers & modifier::alt) out |= MOD_ALT;
    if (modifiers & modifier::super) out |= MOD_WIN;
    return out;
}

class HotKeyService;
// The hook runs on the thread that set it: the service's.
thread_local HotKeyService* hooked = nullptr;

class HotKeyService final : public ShortcutService {
public:
    HotKeyService(std::function<void(std::function<void()>)> post, Keyboard& keyboard)
        : post_(std::move(post)), keyboard_(keyboard) {}

    ~HotKeyService() override {
        // Without a window start() has failed, so nothing is bound and there is no thread to ask.
        // Otherwise this must run before window_ goes, as the hot keys, timer and hook belong to
        // its thread.
        if (window_) (void)unregister_all();
    }

    Result<void> start() {
        auto made = MessageWindow::start(hotkey_window_class, [this](UINT message, WPARAM wparam, LPARAM lparam) {
            switch (message) {
                case kRun: (*reinterpret_cast<std::function<void()>*>(lparam))(); return true;
                // The low word holds the modifiers and the high word the virtual key.
                case WM_HOTKEY: pressed(LOWORD(lparam), HIWORD(lparam)); return true;
                case WM_TIMER:
                    if (wparam == kCheckTimer) check();
                    return true;
            }
            return false;
        });
        if (!made) return error(std::string(shortcut_errors::unavailable));
        window_ = std::move(*made);
        return {};
    }

    Result<void> register_shortcut(const Accelerator& combination, ShortcutHandler handler) override {
        return on_service_thread([&] { return add(combination, std::move(handler)); });
    }

    Result<void> unregister_all() override {
        return on_service_thread([this] {
            clear();
            return Result<void>();
        });
    }

private:
    struct Binding {
        int id;
        UINT modifiers;
        std::string code;
        ShortcutHandler handler;
        UINT key = 0;
        bool registered = false;
        bool held = false;
    };

    Result<void> on_service_thread(std::function<Result<void>()> fn) {
        // Already on the service thread, posting and waiting would deadlock: the message could not
        // be handled until this call returned.
        if (GetCurrentThreadId() == window_->thread_id()) return fn();
        std::promise<Result<void>> done;
        // The message carries only a pointer to this local, which refers to other locals, so after
        // a successful post the function must wait for the result. If posting fails no message is
        // queued and it can return at once.
        std::function<void()> job = [&] { done.set_value(fn()); };
        auto result = done.get_future();
        if (!PostMessageW(window_->get(), kRun, 0, reinterpret_cast<LPARAM>(&job)))
            return error(std::string(shortcut_errors::unavailable));
        return result.get();
    }

    void call(const ShortcutHandler& handler, KeyState state) {
        // The handler is copied, because the binding may be gone by the time the posted call runs.
        post_([handler, state] { handler(state); });
    }

    // The key for the binding in the current layout, registered; false when
    // the layout has no such key or the combination is held elsewhere.
    bool arm(Binding& b) {
        b.key = virtual_key_for(b.code, layout_, keyboard_);
        // A key of 0 is not offered to the system. MOD_NOREPEAT stops auto-repeat from sending
        // more WM_HOTKEYs; it is left out of b.modifiers, which pressed() compares with what the
        // message reports.
        b.registered = b.key && RegisterHotKey(window_->get(), b.id, b.modifiers | MOD_NOREPEAT, b.key);
        return b.registered;
    }

    void disarm(Binding& b) {
        // A press under way is ended first, so that a handler told Pressed is also told Released.
        if (b.held) call(b.handler, KeyState::Released);
        b.held = false;
        if (b.registered) UnregisterHotKey(window_->get(), b.id);
        b.registered = false;
    }

    Result<void> add(const Accelerator& combination, ShortcutHandler handler) {
        const UINT modifiers = system_modifiers(combination.modifiers);
        // Compared by code, not by virtual key, which depends on the layout; this also finds a
        // binding that is not registered at the moment.
        for (const auto& b : bindings_)
            if (b.modifiers == modifiers && b.code == combination.code)
                return error(std::string(shortcut_errors::taken));
        // The first binding starts the watching. The layout has to be read before arm(), which
        // looks the key up in it.
        if (bindings_.empty()) {
            layout_ = keyboard_.foreground();
            SetTimer(window_->get(), kCheckTimer, hotkey_check_ms, nullptr);
            hooked = this;
            // Without the hook (refused, or dropped by the system for being
            // slow) the check still ends a press within its interval.
            hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, hook, GetModuleHandleW(nullptr), 0);
        }
        Binding b{next_id_++, modifiers, combination.code, std::move(handler)};
        if (!arm(b)) {
            // The first binding failed, so the timer and hook just set up have nothing to watch.
            if (bindings_.empty()) stop_watching();
            return error(std::string(shortcut_errors::taken));
        }
        bindings_.push_back(std::move(b));
        return {};
    }

    void clear() {
        for (auto& b : bindings_) disarm(b);
        bindings_.clear();
        stop_watching();
    }

    void stop_watching() {
        KillTimer(window_->get(), kCheckTimer);
        // hook_ is null when the hook was refused or when nothing was ever bound, as
        // unregister_all() may come at any time.
        if (hook_) UnhookWindowsHookEx(hook_);
        hook_ = nullptr;
        hooked = nullptr;
    }

    void pressed(UINT modifiers, UINT key) {
        for (auto& b : bindings_)
            if (b.registered && !b.held && b.key == key && b.modifiers == modifiers) {
                b.held = true;
                call(b.handler, KeyState::Pressed);
            }
    }

    // A release ends the press whatever the modifiers are by then: letting
    // go of Shift before Space must not leave it down.
    void released(UINT key) {
        for (auto& b : bindings_)
            if (b.held && b.key == key) {
                b.held = false;
                call(b.handler, KeyState::Released);
            }
    }

    void check() {
        // Ends presses whose release the hook did not see. This comes before the layout change,
        // while b.key is still the key that was pressed.
        for (auto& b : bindings_)
            if (b.held && !keyboard_.is_down(b.key)) released(b.key);
        const HKL now = keyboard_.foreground();
        if (now == layout_) return;
        layout_ = now;
        for (auto& b : bindings_) {
            // A binding whose key stays the same is left alone, so a press under way goes on.
            // Minus goes by place, so moving from a US to a German layout changes its key and it
            // is registered anew; unregistered bindings are tried again too.
            if (b.registered && virtual_key_for(b.code, layout_, keyboard_) == b.key) continue;
            // Taken in this layout: it comes back with a layout where it is free.
            disarm(b);
            arm(b);
        }
    }

    static LRESULT CALLBACK hook(int code, WPARAM message, LPARAM data) {
        // A hook callback gets no context pointer, so the service is found through hooked. Only
        // key releases matter here, as presses arrive as WM_HOTKEY.
        if (code == HC_ACTION && hooked && (message == WM_KEYUP || message == WM_SYSKEYUP))
            hooked->released(reinterpret_cast<KBDLLHOOKSTRUCT*>(data)->vkCode);
        // Each event is passed on, so other hooks and programs still get the key.
        return CallNextHookEx(nullptr, code, message, data);
    }

    std::function<void(std::function<void()>)> post_;
    Keyboard& keyboard_;
    HHOOK hook_ = nullptr;
    HKL layout_ = nullptr;
    int next_id_ = 1;
    std::vector<Binding> bindings_;
    // Last, so that it goes first: its thread reaches the members above.
    std::unique_ptr<MessageWindow> window_;
};

}  // namespace

Result<std::unique_ptr<ShortcutService>> make_hotkey_service(std::function<void(std::function<void()>)> post_to_main,
                                                             Keyboard& keyboard) {
    auto service = std::make_unique<HotKeyService>(std::move(post_to_main), keyboard);
    // On failure the service is destroyed here, and its destructor skips unregistering because
    // window_ is still null.
    if (auto ok = service->start(); !ok) return std::move(ok).take_error();
    return std::unique_ptr<ShortcutService>(std::move(service));
}

}  // namespace brivane::platform::win32
