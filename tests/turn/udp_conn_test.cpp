/*
 * Exercises UdpConn over loopback: single and batched sends and receives, cancelling, and what
 * close does to a receive at different moments. Receives run as coroutines on a Runtime or on
 * plain io_contexts, and hand their results to the test thread through promises, futures or a
 * shared optional. Waits on futures are bounded, so a receive that never ends fails the test
 * instead of hanging there. SendBatch is checked from outside, with plain asio sockets as the
 * targets.
 */
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <thread>
#include <vector>

#include "common/runtime.h"
#include "turn/udp_conn.h"

using namespace brivane;
using namespace brivane::turn;
using namespace std::chrono_literals;

namespace {
// Port 0 has the system choose a port, so tests don't collide; local_address then gives the real
// one.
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
        // Smaller than the six bytes sent, to show that receive_from cuts a datagram to the buffer
        // and reports the cut size.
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
    // After close a send fails, while a second close still succeeds.
    EXPECT_FALSE((*a)->send_to(payload, *a_addr).ok());
    EXPECT_TRUE((*a)->close().ok());
}

TEST(UdpConn, AReceiveThatCompletesAsTheConnectionClosesFailsAsClosed) {
    // The socket's completions run on one context and the receiving task on
    // another, so that the test can close between the read and the resume.
    asio::io_context sockets, tasks;
    auto a = UdpConn::bind(sockets.get_executor(), loopback_any);
    auto b = UdpConn::bind(sockets.get_executor(), loopback_any);
    ASSERT_TRUE(a.ok() && b.ok());
    std::optional<Result<Datagram>> got;
    asio::co_spawn(tasks, [&, conn = *a]() -> Task<void> {
        Bytes buf(16);
        got = co_await conn->receive_from(buf);
    }, asio::detached);
    // Runs the task up to its first suspension and returns without blocking.
    tasks.poll();  // the receive now waits on the socket
    ASSERT_TRUE((*b)->send_to(Bytes{1, 2, 3}, *(*a)->local_address()).ok());
    // The datagram is taken and the task's resumption queued, not run.
    for (int i = 0; i < 1000 && sockets.poll() == 0; ++i) std::this_thread::sleep_for(1ms);
    // Still empty because nothing has run the tasks context since the datagram was read. This is
    // the gap in which close has to take effect.
    ASSERT_FALSE(got);
    ASSERT_TRUE((*a)->close().ok());
    // The task resumes with a datagram already read, yet must report the close. That requires a
    // look at the closed state after the wait as well as before it.
    tasks.poll();
    ASSERT_TRUE(got);
    ASSERT_FALSE(got->ok()) << "the datagram came through a closed connection";
    EXPECT_EQ(got->error(), errors::conn_closed);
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
        // The operator finishes with whichever side completes first and cancels the other. Nothing
        // is sent to this socket, so the timer must win, and index 1 stands for it.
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
    // The parentheses matter: large is nine bytes of value 7, whereas braces would make two bytes,
    // 9 and 7.
    const Bytes small{1, 2, 3}, large(9, 7), other{4, 5};
    const Outgoing out[] = {{small, to}, {large, to}, {other, to}};
    (*b)->send_batch(out);  // loopback queues them during the send

    std::array<Bytes, 4> storage;
    std::array<Packet, 4> slots;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // Each slot takes eight bytes, one fewer than the large datagram needs.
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
    // The future yields an optional, and the dereference takes the Result out of it.
    auto n = *got.get();
    ASSERT_TRUE(n.ok()) << n.error();
    ASSERT_EQ(*n, 2u) << "the 9-byte datagram does not fit an 8-byte slot";
    EXPECT_EQ(Bytes(slots[0].buf.begin(), slots[0].buf.begin() + long(slots[0].size)), small);
    // The dropped datagram leaves no gap: the third one sent lands in the second slot. This
    // differs from receive_from, which would cut the large one and return it.
    EXPECT_EQ(Bytes(slots[1].buf.begin(), slots[1].buf.begin() + long(slots[1].size)), other);
    EXPECT_EQ(slots[1].source, *(*b)->local_address());
    EXPECT_TRUE((*a)->close().ok());
    auto closed = batch();
    ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(closed.get()->error(), errors::conn_closed);
}

namespace {

// A batch's datagrams: which of two targets each goes to, and its size.
struct BatchCase {
    const char* name;
    std::vector<std::pair<int, std::size_t>> datagrams;
};

// Repeats the whole unit in order: 10 times a unit of three gives 30 datagrams.
std::vector<std::pair<int, std::size_t>> repeated(int times, std::vector<std::pair<int, std::size_t>> unit) {
    std::vector<std::pair<int, std::size_t>> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// What arrived on a socket within a second, in order.
std::vector<Bytes> drain(asio::ip::udp::socket& s, std::size_t expected) {
    std::vector<Bytes> got;
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    // Larger than the largest payload used here, 1400 bytes, so two datagrams wrongly joined would
    // not pass for one.
    Bytes buf(2048);
    while (got.size() < expected && std::chrono::steady_clock::now() < deadline) {
        asio::error_code ec;
        const std::size_t n = s.receive(asio::buffer(buf), 0, ec);
        if (ec == asio::error::would_block) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        if (ec) break;
        got.emplace_back(buf.begin(), buf.begin() + long(n));
    }
    return got;
}

}  // namespace

TEST(UdpConn, SendBatchDeliversEveryDatagramWholeAndInOrder) {
    // Target and size change at different places, since a sender that groups equal neighbours
    // would have to end a group there without losing, joining or reordering anything.
    const BatchCase cases[] = {
        {"one target, one size", repeated(20, {{0, 136}})},
        {"a shorter last, then a longer one", {{0, 136}, {0, 136}, {0, 40}, {0, 136}, {0, 136}}},
        {"targets interleaved", repeated(10, {{0, 136}, {1, 136}, {1, 136}})},
        {"sizes growing and shrinking", {{0, 10}, {0, 20}, {0, 20}, {0, 5}, {0, 5}, {1, 1}, {0, 30}}},
        {"datagrams too large to go together", repeated(6, {{0, 1400}, {1, 1400}, {0, 1400}})},
        {"more than one system call's worth", repeated(150, {{0, 200}})},
    };
    Runtime rt(1, 1);
    auto sender = UdpConn::bind(rt.executor(), loopback_any);
    ASSERT_TRUE(sender.ok());
    asio::io_context io;
    std::array<asio::ip::udp::socket, 2> targets{asio::ip::udp::socket(io, loopback_any),
                                                 asio::ip::udp::socket(io, loopback_any)};
    for (auto& t : targets) {
        // A whole batch is sent before anything is read, so the receiving side must hold all of
        // it, up to 150 datagrams in one case.
        t.set_option(asio::socket_base::receive_buffer_size(1 << 20));
        t.non_blocking(true);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> payloads;
        std::array<std::vector<Bytes>, 2> expected;
        for (std::size_t i = 0; i < c.datagrams.size(); ++i) {
            const auto [target, size] = c.datagrams[i];
            // Marks each payload with its index, the low byte throughout and the high byte first,
            // so swapped or mixed datagrams of equal size compare unequal. Datagram 149 is a 0
            // followed by bytes of 149. Writing p[0] needs a size of at least 1.
            Bytes p(size, std::uint8_t(i));
            p[0] = std::uint8_t(i >> 8);
            payloads.push_back(p);
            expected[std::size_t(target)].push_back(p);
        }
        // Built only once payloads is complete, as further push_backs could move the vectors that
        // the entries are made from.
        std::vector<Outgoing> out;
        for (std::size_t i = 0; i < payloads.size(); ++i)
            out.push_back({payloads[i], targets[std::size_t(c.datagrams[i].first)].local_endpoint()});
        (*sender)->send_batch(out);
        // Comparing the lists checks count, boundaries, content and order for each target. The
        // order between the two targets isn't compared.
        for (std::size_t t = 0; t < targets.size(); ++t) EXPECT_EQ(drain(targets[t], expected[t].size()), expected[t]);
    }
    EXPECT_TRUE((*sender)->close().ok());
}
