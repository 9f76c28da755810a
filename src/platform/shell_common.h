// What every shell does the same way whatever its toolkit: the table of
// windows by label, waiting on the main thread's work, and the application
// calls made of those.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/texts.h"
#include "platform/shell.h"

namespace brivane::platform {

// The windows of one application by label, read and changed from any thread.
template <class W>
class WindowTable {
public:
    std::shared_ptr<W> find(std::string_view label) const {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second;
    }
    // Forgets that window under that label, and not another that took it since.
    void forget(const std::string& label, const W* which) {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it != windows_.end() && it->second.get() == which) windows_.erase(it);
    }
    std::shared_ptr<W> owner_of(const W* raw) const {
        std::lock_guard lock(mutex_);
        for (auto& [label, w] : windows_)
            if (w.get() == raw) return w;
        return nullptr;
    }
    // Makes the window under its label, then builds it (W::build()); a
    // window that cannot be built is forgotten again.
    template <class Make>
    Result<std::shared_ptr<Window>> open(const std::string& label, Make make) {
        std::shared_ptr<W> w;
        {
            std::lock_guard lock(mutex_);
            if (windows_.count(label)) return error("a window labelled " + label + " already exists");
            w = make();
            windows_[label] = w;
        }
        if (auto built = w->build(); !built) {
            forget(label, w.get());
            return std::move(built).take_error();
        }
        return std::shared_ptr<Window>(w);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<W>, std::less<>> windows_;
};

// Queues a shell event for the window with that label, for that document
// alone when one is named; W::send_event delivers it on the main thread.
template <class W>
Result<void> queue_event(App& app, const WindowTable<W>& windows, std::string_view label,
                         std::optional<uint64_t> document, std::string_view event, std::string json_text) {
    const bool queued = app.post_to_main(
        [&windows, label = std::string(label), document, event = std::string(event), text = std::move(json_text)] {
            if (auto w = windows.find(label)) w->send_event(document, event, text);
        });
    if (!queued) return error("the shell has stopped");
    return {};
}

// Runs fn on the main thread through post and waits for it. Once the loop has
// ended (ended() is true) nothing will run it: gives up rather than hang.
inline void wait_on_main(const std::function<bool(std::function<void()>)>& post, const std::function<bool()>& ended,
                         std::function<void()> fn) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    if (!post([fn = std::move(fn), done] {
            fn();
            done->set_value();
        }))
        return;
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (ended()) return;
}

// Runs start(done) on the main thread and resumes the awaiting coroutine on
// its own executor once done(result) is called, there or later.
template <class F>
Task<Result<void>> on_main_until_done(App& app, F start) {
    auto ex = co_await asio::this_coro::executor;
    std::optional<Result<void>> out;
    auto init = [&](auto handler) {
        auto resume = std::make_shared<decltype(handler)>(std::move(handler));
        std::function<void(Result<void>)> done = [&out, ex, resume](Result<void> r) {
            out.emplace(std::move(r));
            asio::post(ex, std::move(*resume));
        };
        if (!app.post_to_main([&start, done] { start(done); })) done(error(std::string(texts::window_unavailable)));
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(init, asio::use_awaitable);
    co_return std::move(*out);
}

// The application calls every shell makes the same way of its window table
// and its loop. Self holds `windows_` (a WindowTable<W>), `quitting_` and
// `exit_status_`, and gives on_main_thread(), post_to_main(), loop_ended()
// and quit_loop(); W is built as W(Self&, WindowSettings).
template <class Self, class W>
class ShellAppCalls : public App {
public:
    std::shared_ptr<Window> get_window(std::string_view label) override { return self().windows_.find(label); }

    Result<std::shared_ptr<Window>> open_window(WindowSettings settings) override {
        if (!self().on_main_thread()) return error("windows are built on the main thread");
        const std::string label = settings.label;
        return self().windows_.open(label, [&] { return std::make_shared<W>(self(), std::move(settings)); });
    }

    Task<Result<std::shared_ptr<Window>>> create_window(WindowSettings settings) override {
        return on_main([this, settings = std::move(settings)]() mutable { return open_window(std::move(settings)); });
    }

    void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
        (void)queue_event(*this, self().windows_, label, std::nullopt, event, to_json_text(payload));
    }

    Result<void> emit_text_to(std::string_view label, uint64_t document, std::string_view event,
                              std::string json_text) override {
        return queue_event(*this, self().windows_, label, document, event, std::move(json_text));
    }

    void run_on_main(std::function<void()> fn) override {
        if (self().on_main_thread()) return fn();
        wait_on_main([this](std::function<void()> f) { return post_to_main(std::move(f)); },
                     [this] { return self().loop_ended(); },
                     std::move(fn));
    }

    void exit(int status) override {
        post_to_main([this, status] {
            if (self().quitting_) return;
            self().quitting_ = true;
            self().exit_status_ = status;
            self().quit_loop();
        });
    }

    void forget_window(const std::string& label, W* which) { self().windows_.forget(label, which); }
    std::shared_ptr<W> window_of(W* raw) { return self().windows_.owner_of(raw); }

private:
    Self& self() { return static_cast<Self&>(*this); }
};

}  // namespace brivane::platform
