/*
 * Checks that run_blocking carries results and exceptions from the blocking pool back to the
 * awaiting coroutine, and lets go of what the job captured. Each test hands its outcome to the
 * test thread through a promise.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "common/runtime.h"

using namespace brivane;

TEST(Runtime, BlockingWorkResumesOnTheRuntime) {
    Runtime rt(2, 2);
    std::promise<std::pair<int, bool>> done;
    asio::co_spawn(rt.executor(), [&]() -> Task<void> {
        auto before = std::this_thread::get_id();
        int v = co_await run_blocking(rt.blocking_pool(), [before] {
            // Gives -1 if the job ran on the coroutine's own thread, so 42 also proves that it ran
            // elsewhere.
            return std::this_thread::get_id() == before ? -1 : 42;
        });
        bool threw = false;
        try {
            // The exception is thrown in the pool and has to surface at the co_await.
            co_await run_blocking(rt.blocking_pool(), []() -> int { throw std::runtime_error("x"); });
        } catch (const std::runtime_error&) {
            threw = true;
        }
        done.set_value({v, threw});
    }, asio::detached);
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto [v, threw] = f.get();
    EXPECT_EQ(v, 42);
    EXPECT_TRUE(threw);
}

TEST(Runtime, BlockingWorkOwnsItsCapturesOnce) {
    // Owning captures are released exactly once, whatever the compiler does
    // with the temporaries of a co_await expression.
    Runtime rt(2, 2);
    auto counted = std::make_shared<int>(7);
    std::promise<std::string> done;
    asio::co_spawn(rt.executor(), [&]() -> Task<void> {
        std::string text(100, 'x');
        auto copy = counted;
        auto job = [text, copy] { return text + std::to_string(*copy); };
        auto out = co_await run_blocking(rt.blocking_pool(), std::move(job));
        done.set_value(out);
    }, asio::detached);
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(f.get(), std::string(100, 'x') + "7");
    // The promise is set while the coroutine still holds its copy, so the count is read only after
    // shutdown. One owner left means just the local pointer remains.
    rt.shutdown();
    EXPECT_EQ(counted.use_count(), 1);
}
