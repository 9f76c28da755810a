// A one-shot event that coroutines can wait for, fired from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/runtime.h"

namespace brivane::turn::detail {

class Signal {
public:
    void fire() {
        std::vector<std::function<void()>> waiters;
        {
            std::lock_guard lock(mu_);
            if (fired_) return;
            fired_ = true;
            waiters.swap(waiters_);
        }
        for (auto& w : waiters) w();
    }

    // Completes at once when already fired.
    Task<void> wait() {
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
            [this](auto handler) {
                auto held = std::make_shared<decltype(handler)>(std::move(handler));
                std::function<void()> resume = [held] {
                    auto ex = asio::get_associated_executor(*held);
                    asio::post(ex, [held] { std::move(*held)(); });
                };
                {
                    std::lock_guard lock(mu_);
                    // Registered under the lock, so a fire() in between cannot be missed.
                    if (!fired_) {
                        waiters_.push_back(std::move(resume));
                        return;
                    }
                }
                resume();
            },
            asio::use_awaitable);
    }

private:
    std::mutex mu_;
    bool fired_ = false;
    std::vector<std::function<void()>> waiters_;
};

}  // namespace brivane::turn::detail
