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

TEST(UdpConn, BatchesTakeWhatIsQueuedAndDropWhatDoesNotFit) {
    Runtime rt(2, 1);
    auto a = UdpConn::bind(rt.executor(), loopback_any);
    auto b = UdpConn::bind(rt.executor(), loopback_any);
    ASSERT_TRUE(a.ok() && b.ok());
    const Endpoint to = *(*a)->local_address();
    const Bytes small{1, 2, 3}, large(9, 7), other{4, 5};
    const Outgoing out[] = {{small, to}, {large, to}, {other, to}};
    (*b)->send_batch(out);  // loopback queues them during the send

    std::array<Bytes, 4> storage;
    std::array<Packet, 4> slots;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        storage[i].resize(8);
        slots[i].buf = storage[i];
    }
    // Result has no empty state, which use_future wants: go through an optional.
    auto batch = [&]() -> std::future<std::optional<Result<std::size_t>>> {
        return asio::co_spawn(
            rt.executor(),
            [conn = *a, &slots]() -> Task<std::optional<Result<std::size_t>>> {
                co_return co_await conn->receive_batch(slots);
            },
            asio::use_future);
    };
    auto got = batch();
    ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
    auto n = *got.get();
    ASSERT_TRUE(n.ok()) << n.error();
    ASSERT_EQ(*n, 2u) << "the 9-byte datagram does not fit an 8-byte slot";
    EXPECT_EQ(Bytes(slots[0].buf.begin(), slots[0].buf.begin() + long(slots[0].size)), small);
    EXPECT_EQ(Bytes(slots[1].buf.begin(), slots[1].buf.begin() + long(slots[1].size)), other);
    EXPECT_EQ(slots[1].source, *(*b)->local_address());
    EXPECT_TRUE((*a)->close().ok());
    auto closed = batch();
    ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(closed.get()->error(), errors::conn_closed);
}
