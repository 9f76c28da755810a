#include <gtest/gtest.h>

#include <future>

#include "common/runtime.h"
#include "turn/udp_conn.h"

using namespace brivane;
using namespace brivane::turn;
using namespace std::chrono_literals;

namespace {
const Endpoint loopback_any(asio::ip::address_v4::loopback(), 0);
}

TEST(UdpConn, SendsReceivesAndCloseWakesAPendingReceive) {
    Runtime rt(2, 1);
    auto a = UdpConn::bind(rt.executor(), loopback_any);
    auto b = UdpConn::bind(rt.executor(), loopback_any);
    ASSERT_TRUE(a.ok() && b.ok());
    auto a_addr = (*a)->local_address();
    ASSERT_TRUE(a_addr.ok());

    std::promise<Result<Datagram>> first, second;
    asio::co_spawn(rt.executor(), [&, conn = *a]() -> Task<void> {
        Bytes buf(4);
        first.set_value(co_await conn->receive_from(buf));
        second.set_value(co_await conn->receive_from(buf));
    }, asio::detached);

    Bytes payload{1, 2, 3, 4, 5, 6};
    auto sent = (*b)->send_to(payload, *a_addr);
    ASSERT_TRUE(sent.ok());
    EXPECT_EQ(*sent, payload.size());
    auto f1 = first.get_future();
    ASSERT_EQ(f1.wait_for(10s), std::future_status::ready);
    auto got = f1.get();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->size, 4u);  // cut to the buffer
    EXPECT_EQ(got->source, *(*b)->local_address());

    // The second receive is waiting; close must end it.
    ASSERT_TRUE((*a)->close().ok());
    auto f2 = second.get_future();
    ASSERT_EQ(f2.wait_for(10s), std::future_status::ready);
    auto closed = f2.get();
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error(), errors::conn_closed);
    EXPECT_FALSE((*a)->send_to(payload, *a_addr).ok());
    EXPECT_TRUE((*a)->close().ok());
}

TEST(UdpConn, ReceiveCanBeCancelledByATimer) {
    Runtime rt(2, 1);
    auto a = UdpConn::bind(rt.executor(), loopback_any);
    ASSERT_TRUE(a.ok());
    std::promise<bool> timed_out;
    asio::co_spawn(rt.executor(), [&, conn = *a]() -> Task<void> {
        using namespace asio::experimental::awaitable_operators;
        Bytes buf(16);
        asio::steady_timer t(co_await asio::this_coro::executor, 20ms);
        auto r = co_await (conn->receive_from(buf) || t.async_wait(asio::use_awaitable));
        timed_out.set_value(r.index() == 1);
    }, asio::detached);
    auto f = timed_out.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(f.get());
    // The cancelled receive left the connection usable.
    auto addr = (*a)->local_address();
    ASSERT_TRUE(addr.ok());
    EXPECT_TRUE((*a)->close().ok());
}
