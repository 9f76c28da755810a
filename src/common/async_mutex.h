// A mutex for coroutines: one that finds it taken waits without holding a
// thread, and is resumed on its own executor when its turn comes (first come,
// first served). For locks that stay held across a wait.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "common/runtime.h"

namespace brivane {

class AsyncMutex {
public:
    class Lock {
    public:
        explicit Lock(AsyncMutex* mutex) : mutex_(mutex) {}
        Lock(Lock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Lock& operator=(Lock&&) = delete;
        ~Lock() {
            if (mutex_) mutex_->unlock();
        }

    private:
        AsyncMutex* mutex_;
    };

    Task<Lock> lock() {
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
            [this](auto handler) {
                std::unique_lock guard(mutex_);
                if (!locked_) {
                    locked_ = true;
                    guard.unlock();
                    resume(std::move(handler));
                    return;
                }
                auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
                waiters_.push_back([waiting] { resume(std::move(*waiting)); });
            },
            asio::use_awaitable);
        co_return Lock(this);
    }

private:
    template <class Handler>
    static void resume(Handler&& handler) {
        auto ex = asio::get_associated_executor(handler);
        asio::post(ex, std::forward<Handler>(handler));
    }

    // Hands the lock straight to the next waiter, if any.
    void unlock() {
        std::function<void()> next;
        {
            std::lock_guard guard(mutex_);
            if (waiters_.empty()) {
                locked_ = false;
                return;
            }
            next = std::move(waiters_.front());
            waiters_.pop_front();
        }
        next();
    }

    std::mutex mutex_;
    bool locked_ = false;
    std::deque<std::function<void()>> waiters_;
};

// A value behind an AsyncMutex.
template <class T>
class AsyncGuarded {
public:
    class Access {
    public:
        Access(AsyncMutex::Lock lock, T& value) : lock_(std::move(lock)), value_(&value) {}
        T& operator*() { return *value_; }
        T* operator->() { return value_; }

    private:
        AsyncMutex::Lock lock_;
        T* value_;
    };

    Task<Access> lock() { co_return Access(co_await mutex_.lock(), value_); }

private:
    AsyncMutex mutex_;
    T value_{};
};

}  // namespace brivane
