// Stands in for the GTK main thread in the shortcut tests: a thread that
// runs the default GLib main context, and a way to run work on it and wait.
#pragma once

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace brivane::platform::testing {

class MainLoop {
public:
    MainLoop() {
        thread_ = std::thread([this] {
            id_ = std::this_thread::get_id();
            ready_.set_value();
            while (!stop_) g_main_context_iteration(nullptr, TRUE);
        });
        ready_.get_future().wait();
    }
    ~MainLoop() {
        stop_ = true;
        g_main_context_wakeup(nullptr);
        thread_.join();
    }

    void run(std::function<void()> fn) {
        if (std::this_thread::get_id() == id_) return fn();
        struct Call {
            std::function<void()> fn;
            std::promise<void> done;
        } call{std::move(fn), {}};
        auto done = call.done.get_future();
        g_main_context_invoke(
            nullptr,
            [](gpointer p) -> gboolean {
                auto* c = static_cast<Call*>(p);
                c->fn();
                c->done.set_value();
                return G_SOURCE_REMOVE;
            },
            &call);
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) std::abort();
    }

    std::function<void(std::function<void()>)> runner() {
        return [this](std::function<void()> fn) { run(std::move(fn)); };
    }

private:
    std::thread thread_;
    std::thread::id id_;
    std::promise<void> ready_;
    std::atomic<bool> stop_{false};
};

}  // namespace brivane::platform::testing
