// The relay on its own pool of threads: many clients at once, one bandwidth
// budget for the whole node, and datagrams that keep flowing while the
// shared runtime is busy. These bind the fixed relay ports.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "relay/relay_server.h"
#include "turn_client.h"

namespace brivane::relay {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::TurnClient;
using turn::Endpoint;
using SteadyClock = std::chrono::steady_clock;

const std::string secret(64, 'd');
const IpAddress loopback = asio::ip::address_v4::loopback();

void close_server(Runtime& rt, const RelayServerPtr& server) {
    auto done = asio::co_spawn(
        rt.executor(), [server]() -> Task<void> { co_await server->close(); }, asio::use_future);
    ASSERT_EQ(done.wait_for(seconds(10)), std::future_status::ready);
}

// One client with its own peer: the allocation, and a channel or a permission.
struct Leg {
    Leg(asio::io_context& io, const Endpoint& server, bool channel)
        : client(io, server), peer(testing::outside_relay_ports(io, loopback)), over_channel(channel) {
        peer.non_blocking(true);
    }
    bool set_up() {
        auto [user, password] = testing::turn_credentials(secret);
        auto r = client.allocate(user, password);
        if (!std::holds_alternative<Endpoint>(r)) return false;
        relayed = std::get<Endpoint>(r);
        return over_channel ? client.channel_bind(peer.local_endpoint(), 0x4001)
                            : client.create_permission(peer.local_endpoint());
    }
    void send(turn::ByteView data) {
        if (over_channel)
            client.send_channel(0x4001, data);
        else
            client.send_indication(peer.local_endpoint(), data);
    }
    // One datagram to the peer and its echo back; true if both arrived whole.
    bool round_trip(uint32_t seq, milliseconds within) {
        const auto data = testing::rtp_datagram(seq, 120);
        send(data);
        auto at_peer = testing::receive_within(peer, SteadyClock::now() + within);
        if (!at_peer || *at_peer != data) return false;
        peer.send_to(asio::buffer(*at_peer), relayed);
        auto back = client.receive_data(within);
        return back && *back == data;
    }

    TurnClient client;
    asio::ip::udp::socket peer;
    bool over_channel;
    Endpoint relayed;
};

// Whether sends from several threads at once on one socket are refused as
// would-block with its buffer far from full. Wine does: it lets one send
// through at a time. A relay whose threads share their listener then drops
// answers to clients, as a congested network would.
bool concurrent_sends_refused() {
    asio::io_context io;
    asio::ip::udp::socket to(io, Endpoint(loopback, 0)), from(io, Endpoint(loopback, 0));
    from.non_blocking(true);
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i)
        senders.emplace_back([&] {
            const std::vector<uint8_t> data(120, 0);
            for (int k = 0; k < 100; ++k) {
                asio::error_code ec;
                from.send_to(asio::buffer(data), to.local_endpoint(), 0, ec);
                if (ec == asio::error::would_block) ++refused;
            }
        });
    for (auto& t : senders) t.join();
    return refused > 0;
}

class RelayPool : public ::testing::Test {
protected:
    void start(uint64_t max_bps, unsigned threads) {
        policy_ = new_relay_policy(secret, {loopback}, 60, max_bps, SteadyClock::now() - seconds(1));
        auto server = start_relay_server(rt_.executor(), 0, loopback, policy_, RelayServerOptions{threads});
        ASSERT_TRUE(server.ok()) << server.error();
        server_ = *server;
        address_ = Endpoint(loopback, server_->port());
    }
    void TearDown() override {
        if (server_) close_server(rt_, server_);
    }

    Runtime rt_{2, 1};
    RelayPolicyPtr policy_;
    RelayServerPtr server_;
    Endpoint address_;
};

TEST_F(RelayPool, ManyClientsRelayAtOnce) {
    if (concurrent_sends_refused()) GTEST_SKIP() << "sends on one socket from several threads are refused here (Wine)";
    start(1'000'000'000, 4);
    constexpr int clients = 12, datagrams = 150;
    std::atomic<int> failures{0}, set_up{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            asio::io_context io;
            Leg leg(io, address_, i % 2 == 0);
            if (!leg.set_up()) return (void)++failures;
            ++set_up;
            for (int k = 0; k < datagrams; ++k)
                if (!leg.round_trip(uint32_t(i << 16 | k), milliseconds(2000))) ++failures;
            if (!leg.client.release()) ++failures;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(set_up, clients);
    EXPECT_EQ(failures, 0);
    EXPECT_GE(policy_->relayed_bytes, uint64_t(clients) * datagrams * 4 * 120);
}

TEST_F(RelayPool, OneBandwidthBudgetForAllThreads) {
    // 250,000 bytes a second for the node; each 124-byte ChannelData costs
    // 2 × (124 + 64) tokens where it arrives. Eight clients offer over ten
    // times that for half a second, over four threads: far more than the
    // budget, yet little enough that a slow machine's relay reads every
    // datagram rather than losing them in its socket's buffer.
    constexpr uint64_t max_bps = 2'000'000;
    start(max_bps, 4);
    constexpr int clients = 8;
    std::atomic<uint64_t> delivered{0};
    std::atomic<SteadyClock::rep> last_arrival{0};
    // Every client set up before any sends (std::latch loses wake-ups in
    // the MinGW runtime, so a future and a count).
    std::atomic<int> ready{0};
    std::promise<void> start_sending;
    const std::shared_future<void> go = start_sending.get_future().share();
    SteadyClock::time_point t0;
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            asio::io_context io;
            Leg leg(io, address_, true);
            const bool ok = leg.set_up();
            ++ready;
            if (go.wait_for(seconds(30)) != std::future_status::ready || !ok) return;
            const auto until = SteadyClock::now() + milliseconds(500);
            for (uint32_t k = 0; SteadyClock::now() < until; ++k) {
                leg.send(testing::rtp_datagram(uint32_t(i << 16) | k, 120));
                if (k % 2 == 1) std::this_thread::sleep_for(milliseconds(1));
                while (testing::receive_within(leg.peer, SteadyClock::now())) ++delivered;
            }
            while (testing::receive_within(leg.peer, SteadyClock::now() + milliseconds(300))) ++delivered;
            // Every datagram was let in before it reached its peer.
            auto now = (SteadyClock::now() - milliseconds(300)).time_since_epoch().count();
            for (auto seen = last_arrival.load(); seen < now && !last_arrival.compare_exchange_weak(seen, now);) {
            }
        });
    }
    for (int i = 0; i < 30000 && ready < clients; ++i) std::this_thread::sleep_for(milliseconds(1));
    t0 = SteadyClock::now();
    start_sending.set_value();
    for (auto& t : threads) t.join();
    // The bucket holds a tenth of a second at most, so what was there before
    // t0 counts for no more than that.
    const double elapsed = std::chrono::duration<double>(SteadyClock::duration(last_arrival.load()) -
                                                         t0.time_since_epoch())
                               .count();
    const double rate = max_bps / 8.0;
    const double allowed = (rate / 10 + rate * elapsed) / (2 * (124 + 64));
    // The bucket keeps a tenth of a second at most, so a relay whose threads
    // get little processor time (a sanitizer build on a busy machine) loses
    // refills it had no turn to spend: this bound only shows that the budget
    // lets traffic through, so that the upper bound is not met by refusing.
    EXPECT_GT(double(delivered), allowed / 10) << "the budget was used";
    EXPECT_LE(double(delivered), allowed * 1.05) << "the threads shared one budget; allowed " << allowed;
}

TEST_F(RelayPool, DatagramsFlowWhileTheSharedRuntimeIsBusy) {
    start(1'000'000'000, 2);
    asio::io_context io;
    Leg leg(io, address_, true);
    ASSERT_TRUE(leg.set_up());

    // Every worker of the shared runtime held for two seconds.
    constexpr unsigned workers = 2;
    std::promise<void> holding[workers];
    const auto busy_until = SteadyClock::now() + seconds(2);
    for (auto& held : holding)
        asio::post(rt_.executor(), [&held, busy_until] {
            held.set_value();
            std::this_thread::sleep_until(busy_until);
        });
    for (auto& held : holding) ASSERT_EQ(held.get_future().wait_for(seconds(1)), std::future_status::ready);
    int trips = 0;
    while (trips < 10 && SteadyClock::now() < busy_until - milliseconds(500)) {
        ASSERT_TRUE(leg.round_trip(uint32_t(trips), milliseconds(400))) << "trip " << trips;
        ++trips;
        std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_EQ(trips, 10);
    EXPECT_LT(SteadyClock::now(), busy_until) << "every trip went while the runtime was busy";
}

TEST_F(RelayPool, DroppingTheServerUnclosedEndsItsThreads) {
    start(1'000'000'000, 3);
    asio::io_context io;
    Leg leg(io, address_, true);
    ASSERT_TRUE(leg.set_up());
    ASSERT_TRUE(leg.round_trip(1, milliseconds(2000)));
    auto dropped = std::async(std::launch::async, [server = std::move(server_)]() mutable { server.reset(); });
    ASSERT_EQ(dropped.wait_for(seconds(10)), std::future_status::ready) << "its threads did not end";
    EXPECT_EQ(policy_->allocations, 0u);
    EXPECT_FALSE(leg.round_trip(2, milliseconds(200)));
}

}  // namespace
}  // namespace brivane::relay
