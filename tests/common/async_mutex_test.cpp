// The coroutine mutex: holders never overlap, even when they wait while
// holding it on a runtime of several threads, and every waiter gets its turn.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "common/async_mutex.h"

namespace brivane {
namespace {

TEST(AsyncMutex, HoldersNeverOverlapAcrossTheirWaits) {
    Runtime runtime(4, 1);
    AsyncMutex mutex;
    std::atomic<int> inside{0}, most{0}, finished{0};
    const int holders = 64;
    std::promise<void> all_done;
    auto holder = [&]() -> Task<void> {
        auto held = co_await mutex.lock();
        most = std::max(most.load(), ++inside);
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::microseconds(200));
        co_await pause.async_wait(asio::use_awaitable);
        --inside;
        if (++finished == holders) all_done.set_value();
    };
    for (int i = 0; i < holders; ++i) asio::co_spawn(runtime.executor(), holder(), asio::detached);
    ASSERT_EQ(all_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(most, 1);
}

}  // namespace
}  // namespace brivane
