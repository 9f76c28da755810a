// Tests that bind the fixed relay port range; ctest runs them one at a time.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "relay/messages.h"
#include "relay/relay_server.h"
#include "turn_client.h"

namespace brivane::relay {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::TurnClient;
using turn::Endpoint;

// Credentials made by testing::turn_credentials and the policy of each server have to use this
// same string, or the allocations below would be refused.
const std::string secret(64, 'c');
const IpAddress loopback = asio::ip::address_v4::loopback();

template <class T>
Task<std::optional<T>> optional_of(Task<T> task) {
    co_return co_await std::move(task);
}

// Closes a server from the test thread, waiting a few seconds at most.
void close_server(Runtime& rt, const RelayServerPtr& server) {
    // The coroutine keeps its own copy of the server pointer, so the server outlives the close
    // even if the wait below gives up and the caller moves on.
    auto done = asio::co_spawn(
        rt.executor(), [server]() -> Task<void> { co_await server->close(); }, asio::use_future);
    // The bounded wait comes first because get() alone would block for as long as close() hangs;
    // get() then rethrows whatever close() threw. A failed ASSERT returns from this helper only,
    // not from the test that called it.
    ASSERT_EQ(done.wait_for(seconds(5)), std::future_status::ready);
    done.get();
}

// A success becomes an empty string, so comparing with an expected error text also fails when the
// call unexpectedly succeeds.
std::string error_of(const Result<turn::RelayedConn>& r) { return r.ok() ? "" : r.error(); }

TEST(RelayPortAllocator, RangeQuotaAndRelease) {
    Runtime rt(1, 1);
    auto policy = new_relay_policy(secret, {loopback}, 60, 10'000'000);
    // Different from loopback, so the check on last->relayed shows that the address given to the
    // allocator is the one it reports.
    const IpAddress relay_address = *parse_ip_address("198.51.99.7");
    RelayPortAllocator allocator(rt.executor(), policy, relay_address);

    EXPECT_EQ(error_of(allocator.allocate(false, 0)), "relay port refused") << "IPv6";
    // 49159 and 49201 lie one step outside the range of 49160 to 49200, so these two calls pin
    // both of its ends. Refused requests must leave the count at zero.
    EXPECT_EQ(error_of(allocator.allocate(true, 49159)), "relay port refused");
    EXPECT_EQ(error_of(allocator.allocate(true, 49201)), "relay port refused");
    EXPECT_EQ(policy->allocations, 0u);
    {
        auto last = allocator.allocate(true, 49200);
        ASSERT_TRUE(last.ok()) << last.error();
        EXPECT_EQ(last->relayed, Endpoint(relay_address, 49200));
        EXPECT_EQ(last->conn->local_address()->port(), 49200);
        EXPECT_EQ(policy->allocations, 1u);
        // The port is held by last, so the bind fails. The count has to be back at 1 afterwards:
        // an attempt that yields no socket may not use up quota.
        EXPECT_EQ(error_of(allocator.allocate(true, 49200)), "no relay port available") << "already bound";
        EXPECT_EQ(policy->allocations, 1u);
    }
    EXPECT_EQ(policy->allocations, 0u) << "dropping the connection ends the allocation";

    std::vector<turn::RelayedConn> held;
    std::set<uint16_t> ports;
    // The range has 41 ports (49200 - 49160 + 1) and the quota is 40. One port is still unused
    // after this loop, so the next refusal comes from the quota and not from a lack of ports. Port
    // 0 leaves the choice to the allocator, and the set shows that no port was given out twice.
    for (int i = 0; i < 40; ++i) {
        auto r = allocator.allocate(true, 0);
        ASSERT_TRUE(r.ok()) << i << ": " << r.error();
        ports.insert(r->relayed.port());
        // An allocation counts only while its connection lives, so without this vector the loop
        // would never reach the quota.
        held.push_back(std::move(*r));
    }
    EXPECT_EQ(ports.size(), 40u);
    EXPECT_GE(*ports.begin(), 49160);
    EXPECT_LE(*ports.rbegin(), 49200);
    EXPECT_EQ(error_of(allocator.allocate(true, 0)), "allocation quota");
    EXPECT_EQ(policy->allocations, 40u);
    held.erase(held.begin());
    EXPECT_TRUE(allocator.allocate(true, 0).ok()) << "a freed allocation can be taken again";
}

TEST(RelayPortAllocator, NoFreePort) {
    Runtime rt(1, 1);
    auto policy = new_relay_policy(secret, {loopback}, 60, 10'000'000);
    RelayPortAllocator allocator(rt.executor(), policy, loopback);
    asio::io_context io;
    std::vector<asio::ip::udp::socket> taken;
    // Occupies all 41 ports on every local IPv4 address. The sockets stay open in the vector until
    // the test ends, and their io_context never has to run because bind is synchronous.
    for (int port = 49160; port <= 49200; ++port) {
        asio::ip::udp::socket s(io, asio::ip::udp::v4());
        asio::error_code ec;
        // The error is ignored on purpose of the setup: a port that some other program already
        // holds is just as unavailable to the allocator.
        s.bind(Endpoint(asio::ip::address_v4::any(), uint16_t(port)), ec);
        taken.push_back(std::move(s));
    }
    EXPECT_EQ(error_of(allocator.allocate(true, 0)), "no relay port available");
    EXPECT_EQ(policy->allocations, 0u);
}

// Runs a real server on a port chosen by the system, with one UDP socket as the peer behind it.
// The server works on the threads of rt_ while the test thread plays both client and peer, so
// results are awaited with deadlines.
class RelayServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        policy_ = new_relay_policy(secret, {loopback}, 60, 1'000'000'000);
        auto server = start_relay_server(rt_.executor(), 0, loopback, policy_);
        ASSERT_TRUE(server.ok()) << server.error();
        server_ = *server;
        address_ = Endpoint(loopback, server_->port());
        peer_.non_blocking(true);
    }
    void TearDown() override {
        // When SetUp fails, gtest skips the test body but still calls TearDown, and server_ may
        // then be empty.
        if (server_) close_server(rt_, server_);
    }
    std::optional<std::vector<uint8_t>> peer_receive() {
        return testing::receive_within(peer_, std::chrono::steady_clock::now() + milliseconds(2000));
    }

    // Members are destroyed in reverse order: peer_ goes before the io_ it was made with, and the
    // runtime goes last, after the server that uses its executor.
    Runtime rt_{2, 1};
    asio::io_context io_;
    RelayPolicyPtr policy_;
    RelayServerPtr server_;
    Endpoint address_;
    asio::ip::udp::socket peer_{testing::outside_relay_ports(io_, loopback)};
};

TEST_F(RelayServerTest, RelaysBetweenClientAndPeer) {
    TurnClient client(io_, address_);
    auto [user, password] = testing::turn_credentials(secret);
    auto allocated = client.allocate(user, password);
    // The streamed message is evaluated only when the assertion fails. On success
    // std::get<Failure> would throw, since the variant then holds an Endpoint.
    ASSERT_TRUE(std::holds_alternative<Endpoint>(allocated)) << std::get<TurnClient::Failure>(allocated).reason;
    const Endpoint relayed = std::get<Endpoint>(allocated);
    EXPECT_EQ(relayed.address(), loopback);
    EXPECT_GE(relayed.port(), 49160);
    EXPECT_LE(relayed.port(), 49200);
    // TURN relays only for peers that have a permission, so without this step neither the
    // indication nor the peer's answer would get through.
    ASSERT_TRUE(client.create_permission(peer_.local_endpoint()));

    // Client to peer through a Send indication; the peer answers.
    const auto out = testing::rtp_datagram(1, 200);
    client.send_indication(peer_.local_endpoint(), out);
    auto at_peer = peer_receive();
    ASSERT_TRUE(at_peer);
    EXPECT_EQ(*at_peer, out);
    const auto back = testing::rtp_datagram(2, 300);
    // The peer answers to the relayed address, not to the server's listening port; the relay
    // passes the datagram on to the client that owns the allocation.
    peer_.send_to(asio::buffer(back), relayed);
    auto at_client = client.receive_data(milliseconds(2000));
    ASSERT_TRUE(at_client);
    EXPECT_EQ(*at_client, back);

    // The same over a channel; a datagram that is not media is dropped.
    ASSERT_TRUE(client.channel_bind(peer_.local_endpoint(), 0x4001));
    client.send_channel(0x4001, testing::rtp_datagram(3, 100));
    at_peer = peer_receive();
    ASSERT_TRUE(at_peer);
    // Byte 3 is the low byte of the RTP sequence number, which tells the datagrams apart: 3 here,
    // 4 in the check below.
    EXPECT_EQ((*at_peer)[3], 3);
    const std::vector<uint8_t> text(100, 'x');
    // The text goes first, so if it were relayed the client would read it before datagram 4. That
    // shows the drop without waiting for a timeout.
    peer_.send_to(asio::buffer(text), relayed);
    peer_.send_to(asio::buffer(testing::rtp_datagram(4, 100)), relayed);
    at_client = client.receive_data(milliseconds(2000));
    ASSERT_TRUE(at_client);
    EXPECT_EQ((*at_client)[3], 4) << "the text datagram never reached the client";
    // Bytes count once on arrival and once on departure, so the four payloads alone give 2 × 700 =
    // 1400. The TURN framing on the client's side takes the total above that.
    EXPECT_GT(policy_->relayed_bytes, 2u * (200 + 300 + 100 + 100));
    EXPECT_EQ(policy_->allocations, 1u);

    EXPECT_TRUE(client.release());
}

// Whether a datagram from a socket bound to 127.0.0.2 arrives from that
// address: under Wine it leaves from 127.0.0.1.
bool sends_from_second_loopback(asio::io_context& io) {
    const auto second = asio::ip::make_address("127.0.0.2");
    asio::ip::udp::socket to(io, Endpoint(loopback, 0));
    asio::ip::udp::socket from(io, Endpoint(second, 0));
    to.non_blocking(true);
    from.send_to(asio::buffer("?", 1), to.local_endpoint());
    Endpoint source;
    // False as well when nothing arrives within two seconds; source is then not looked at.
    return testing::receive_within(to, std::chrono::steady_clock::now() + milliseconds(2000), &source) &&
           source.address() == second;
}

TEST_F(RelayServerTest, StrangersGetNoAnswer) {
    if (!sends_from_second_loopback(io_)) GTEST_SKIP() << "datagrams from 127.0.0.2 leave from 127.0.0.1 here (Wine)";
    TurnClient stranger(io_, address_, "127.0.0.2");
    // The credentials are valid, which leaves the source address as the reason for the silence.
    auto [user, password] = testing::turn_credentials(secret);
    auto r = stranger.allocate(user, password);
    ASSERT_TRUE(std::holds_alternative<TurnClient::Failure>(r));
    EXPECT_EQ(std::get<TurnClient::Failure>(r).code, 0) << "no TURN answer at all";
}

TEST_F(RelayServerTest, WrongPasswordsAndExpiredLeasesAreRefused) {
    auto [user, password] = testing::turn_credentials(secret);
    TurnClient client(io_, address_);
    // Only the password is wrong here: an allowed source gets a 401, whereas code 0 below means
    // that no answer came.
    auto wrong = client.allocate(user, "bm90IHRoZSBwYXNzd29yZA==");
    ASSERT_TRUE(std::holds_alternative<TurnClient::Failure>(wrong));
    EXPECT_EQ(std::get<TurnClient::Failure>(wrong).code, 401);

    expire_policy(*policy_);
    TurnClient late(io_, address_);
    auto r = late.allocate(user, password);
    ASSERT_TRUE(std::holds_alternative<TurnClient::Failure>(r));
    EXPECT_EQ(std::get<TurnClient::Failure>(r).code, 0);
}

TEST_F(RelayServerTest, FortyAllocationsAtMost) {
    auto [user, password] = testing::turn_credentials(secret);
    std::vector<std::unique_ptr<TurnClient>> clients;
    for (int i = 0; i < 40; ++i) {
        // TURN ties an allocation to the client's address and port, so forty of them need forty
        // sockets, though all share one username. The vector keeps the clients alive while the
        // quota is tested.
        clients.push_back(std::make_unique<TurnClient>(io_, address_));
        auto r = clients.back()->allocate(user, password);
        ASSERT_TRUE(std::holds_alternative<Endpoint>(r)) << i << ": " << std::get<TurnClient::Failure>(r).reason;
    }
    TurnClient extra(io_, address_);
    auto r = extra.allocate(user, password);
    ASSERT_TRUE(std::holds_alternative<TurnClient::Failure>(r));
    EXPECT_EQ(std::get<TurnClient::Failure>(r).reason, "allocation quota");
    EXPECT_EQ(policy_->allocations, 40u);

    ASSERT_TRUE(clients.front()->release());
    // The freed relay socket is dropped once the server lets go of it.
    bool allocated = false;
    // Release is answered before the relay socket is necessarily gone, so a refusal is retried
    // with a new client, up to 50 times with 20 ms between.
    for (int i = 0; i < 50 && !allocated; ++i) {
        TurnClient again(io_, address_);
        allocated = std::holds_alternative<Endpoint>(again.allocate(user, password));
        if (!allocated) std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_TRUE(allocated);
}

TEST(StartRelayServer, PortTakenAndReleased) {
    Runtime rt(2, 1);
    auto policy = new_relay_policy(secret, {loopback}, 60, 10'000'000);
    auto first = start_relay_server(rt.executor(), 0, loopback, policy);
    ASSERT_TRUE(first.ok()) << first.error();
    const uint16_t port = (*first)->port();
    // The first server still holds this port, so the second start has to report an error.
    auto second = start_relay_server(rt.executor(), port, loopback, policy);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "Port TURN indisponible");

    // A client holds a relay port; closing the server frees both ports.
    asio::io_context io;
    TurnClient client(io, Endpoint(loopback, port));
    auto [user, password] = testing::turn_credentials(secret);
    auto r = client.allocate(user, password);
    ASSERT_TRUE(std::holds_alternative<Endpoint>(r));
    const uint16_t relay_port = std::get<Endpoint>(r).port();
    // The client never releases its allocation, so it is the close that must end it. The test's
    // own reference is dropped next, and the loop then allows about two seconds for the count to
    // reach zero.
    close_server(rt, *first);
    first->reset();
    // The runtime's threads let go of the last relay connections just after.
    for (int i = 0; i < 200 && policy->allocations != 0; ++i) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(policy->allocations, 0u);
    auto again = start_relay_server(rt.executor(), port, loopback, policy);
    ASSERT_TRUE(again.ok()) << again.error();
    // Asking for exactly the port the client had shows that its socket was really closed, which
    // the count alone would not prove.
    RelayPortAllocator allocator(rt.executor(), policy, loopback);
    EXPECT_TRUE(allocator.allocate(true, relay_port).ok());
    close_server(rt, *again);
}

}  // namespace
}  // namespace brivane::relay
