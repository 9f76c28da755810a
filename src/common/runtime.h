// The shared asynchronous runtime: one asio io_context run by a few worker
// threads, where commands and background tasks run as coroutines (HTTPS
// exchanges included, on its reactor), and a separate pool for work that
// really blocks (process scans, file reads, the preferences save, the
// notification service, shortcut registration).
#pragma once

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace brivane {

template <class T>
using Task = asio::awaitable<T>;

class Runtime {
public:
    explicit Runtime(unsigned workers = 3, unsigned blocking_threads = 4);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }
    asio::thread_pool& blocking_pool() { return pool_; }
    // An executor on the workers that runs one thing at a time, in order:
    // for work whose order matters, such as events raised in a page one
    // after another.
    asio::strand<asio::io_context::executor_type> serial() { return serial_; }

    // Stops the workers and waits for them; pending tasks are dropped.
    void shutdown();

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    asio::strand<asio::io_context::executor_type> serial_{asio::make_strand(io_)};
    asio::thread_pool pool_;
    std::vector<std::thread> threads_;
    bool stopped_ = false;
};

namespace detail {

template <class R, class F>
Task<R> run_blocking_in(asio::thread_pool& pool, std::shared_ptr<F> fn) {
    using Value = std::optional<std::conditional_t<std::is_void_v<R>, bool, R>>;
    auto ex = co_await asio::this_coro::executor;
    auto init = [&pool, fn, ex](auto handler) mutable {
        asio::post(pool, [fn, ex, handler = std::move(handler)]() mutable {
            std::exception_ptr err;
            Value value;
            try {
                if constexpr (std::is_void_v<R>) {
                    (*fn)();
                    value = true;
                } else {
                    value.emplace((*fn)());
                }
            } catch (...) {
                err = std::current_exception();
            }
            asio::post(ex, [handler = std::move(handler), err, value = std::move(value)]() mutable {
                std::move(handler)(err, std::move(value));
            });
        });
    };
    auto op = asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Value)>(
        std::move(init), asio::use_awaitable);
    auto result = co_await std::move(op);
    if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

}  // namespace detail

// Runs fn on the blocking pool and resumes the awaiting coroutine on its own
// executor with the result. An exception thrown by fn is rethrown there.
//
// Pass a named lambda, not a temporary written inside the co_await: g++ 12
// destroys the owning captures of such a temporary twice.
template <class F>
Task<std::invoke_result_t<F>> run_blocking(asio::thread_pool& pool, F&& fn) {
    using Fn = std::decay_t<F>;
    return detail::run_blocking_in<std::invoke_result_t<F>>(pool, std::make_shared<Fn>(std::move(fn)));
}

}  // namespace brivane
