// The window shell as the rest of the program sees it: an application with
// windows labelled by name, each holding one web view, and the services the
// shell offers. The GTK shell (platform/gtk) and the in-memory shell used by
// tests (platform/testing) implement it.
//
// Threads: every method may be called from any thread. Window and web-view
// work is carried out on the shell's main thread; the window operations are
// coroutines that hop there and back, so that no runtime worker ever waits on
// the main thread.
#pragma once

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/runtime.h"
#include "common/texts.h"

namespace brivane::platform {

class Window;
class ShortcutService;  // platform/shortcuts
class ProcessLister;    // platform/process_lister.h
class NotificationService;  // platform/notifications.h


struct Position {
    int x = 0;
    int y = 0;
};
struct Size {
    int width = 0;
    int height = 0;
};

// What a page asked for when it opened a window (window.open features), and
// the browser environment of the web view that asked.
struct WindowFeatures {
    std::optional<Position> position;
    std::optional<Size> size;
    // Opaque to the program: the opener's web view, so that the new view
    // shares its session and stays linked to it (window.opener both ways).
    std::shared_ptr<void> opener;
};

struct NewWindowRequest {
    std::string url;
    WindowFeatures features;
};

// Returns the window to make the target of the page's request, or nothing to
// deny it. There is no "let the web view open one itself".
using NewWindowHandler = std::function<std::shared_ptr<Window>(const NewWindowRequest&)>;
// Called before every navigation of a web view; false cancels it.
using NavigationFilter = std::function<bool(const std::string& url)>;

struct WindowSettings {
    std::string label;
    std::string url;  // first address
    std::string title;
    Size inner_size{800, 600};
    std::optional<Size> min_inner_size;
    std::optional<Position> position;
    WindowFeatures features;  // from a new-window request, applied before inner_size
    std::vector<std::string> main_frame_scripts;  // run at document start, top frame only
    NavigationFilter navigation_filter;
    NewWindowHandler new_window_handler;
    bool visible = true;
    bool resizable = true;
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focus = true;
    // Label of a window whose web process this window's view shares, for a
    // small page of our own that should cost no process of its own.
    std::string share_process_with;
    // Off for a small page of our own with no video, canvas or animation:
    // drawn without accelerated compositing. Not for a popup, which takes
    // its opener's settings.
    bool accelerated = true;
};

// One top-level document of a web view: a token that names it for certain
// (a later document of the same address gets another), and its committed
// address.
struct Document {
    uint64_t token = 0;
    std::string url;
};

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;

    // Address of the web view's committed top-level document (never the one
    // a pending load asked for).
    virtual Task<Result<std::string>> current_url() = 0;
    // The committed top-level document, its token and address read together.
    virtual Task<Result<Document>> current_document() = 0;
    // Evaluates a script in whatever top-level document the view shows when
    // it runs; the result says whether it ran without throwing.
    virtual Task<Result<void>> eval(std::string script) = 0;
    // The same in that one document: when the view shows another by then,
    // nothing runs and the result is a failure.
    virtual Task<Result<void>> eval_in(uint64_t document, std::string script) = 0;

    virtual Task<Result<void>> show() = 0;
    virtual Task<Result<void>> hide() = 0;
    virtual Task<Result<void>> focus() = 0;
    virtual Task<Result<void>> unminimize() = 0;
    virtual Task<Result<void>> set_click_through(bool enabled) = 0;
    virtual Task<Result<bool>> is_visible() = 0;
    virtual Task<Result<void>> close() = 0;
};

enum class WindowEvent { CloseRequested, Destroyed, Focused };

// A shell service: initialised in registration order while the
// application is built. A failure stops the build.
class Service {
public:
    virtual ~Service() = default;
    virtual std::string_view name() const = 0;
    virtual Result<void> init() = 0;
};

class App {
public:
    virtual ~App() = default;

    virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
    // Builds a window on the main thread.
    virtual Task<Result<std::shared_ptr<Window>>> create_window(WindowSettings settings) = 0;
    // The same, for code already on the main thread (setup, a new-window
    // handler), which cannot suspend.
    virtual Result<std::shared_ptr<Window>> open_window(WindowSettings settings) = 0;

    // Raises a shell event in the document that the window with that label
    // shows when it is sent; pages receive it through the bridge's listen().
    virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
    // The same for one document of that window alone, with a payload already
    // written as JSON text (records that keep their own key order): dropped
    // when the window shows another document by then. Fails when the event
    // can no longer be sent.
    virtual Result<void> emit_text_to(std::string_view label, uint64_t document, std::string_view event,
                                      std::string json_text) = 0;

    // Ends the event loop; the process exits with this status.
    virtual void exit(int status) = 0;

    // Runs fn on the main thread and waits for it (directly if already there).
    // For the blocking pool only: a runtime worker awaits on_main instead.
    virtual void run_on_main(std::function<void()> fn) = 0;
    // Queues fn for the main thread without waiting; false (and fn dropped)
    // once the event loop has ended.
    virtual bool post_to_main(std::function<void()> fn) = 0;

    // Runs fn on the main thread and resumes the awaiting coroutine on its
    // own executor with fn's result, a Result of some kind.
    template <class F>
    Task<std::invoke_result_t<F&>> on_main(F fn);

    virtual Runtime& runtime() = 0;
    // The per-user configuration folder of this application (not created).
    virtual std::filesystem::path config_dir() = 0;
    // The global-shortcut service, or null when none was registered.
    virtual ShortcutService* shortcuts() = 0;
    // The desktop notification service, or null when none was registered.
    virtual NotificationService* notifications() = 0;
    // The system's process lister.
    virtual std::shared_ptr<const ProcessLister> processes() = 0;

    // The application's managed state, one value of any type.
    template <class T>
    void manage(std::shared_ptr<T> state) {
        state_ = std::move(state);
    }
    template <class T>
    std::shared_ptr<T> state() const {
        auto p = std::any_cast<std::shared_ptr<T>>(&state_);
        return p ? *p : nullptr;
    }

private:
    std::any state_;
};

template <class F>
Task<std::invoke_result_t<F&>> App::on_main(F fn) {
    using R = std::invoke_result_t<F&>;
    auto ex = co_await asio::this_coro::executor;
    std::optional<R> out;
    auto init = [this, &out, &fn, ex](auto handler) {
        auto resume = std::make_shared<decltype(handler)>(std::move(handler));
        const bool queued = post_to_main([&out, &fn, ex, resume] {
            out.emplace(fn());
            asio::post(ex, std::move(*resume));
        });
        if (!queued) {
            out.emplace(error(std::string(texts::window_unavailable)));
            asio::post(ex, std::move(*resume));
        }
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(init, asio::use_awaitable);
    co_return std::move(*out);
}

}  // namespace brivane::platform

