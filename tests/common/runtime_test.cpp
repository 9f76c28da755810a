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
            return std::this_thread::get_id() == before ? -1 : 42;
        });
        bool threw = false;
        try {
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
