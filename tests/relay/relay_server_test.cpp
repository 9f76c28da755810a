/*
 * Checks who may use the relay and what its sockets let through, without starting a relay server.
 * The credential test compares the keys from LeaseAuthHandler with ones that service_key derives
 * on its own. The connection tests wrap a real loopback socket in an AliasConn and then a
 * RelayConn, and exchange datagrams with plain sockets, some of which the alias table shows as
 * another host's. Connections in a test share one policy, so its byte count and expiry cover them
 * all. Asynchronous calls run on the runtime's threads while the test thread waits with a limit.
 */
#include <gtest/gtest.h>

#include <future>

#include "alias_conn.h"
#include "common/base64.h"
#include "platform/crypto/crypto.h"
#include "relay/messages.h"
#include "relay/relay_server.h"

namespace brivane::relay {
namespace {

using std::chrono::seconds;
using turn::Endpoint;

// Being valid hex, this can also be decoded to 32 bytes, which the last key comparison in the
// Credentials test relies on.
const std::string secret = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";
const IpAddress loopback = asio::ip::address_v4::loopback();
// Passed to authenticate in place of the system time, so the expiry cases give the same result on
// any day.
constexpr uint64_t now_unix = 1'800'000'000;

// The service's side: the key a client derives from its TURN credential.
turn::Key service_key(const std::string& username, std::string_view hmac_key) {
    // The password is the base64 form of an HMAC-SHA1 over the whole username, and the key is the
    // MD5 of username, realm and password joined by colons. The realm is spelled out here, so it
    // has to match the one the handler accepts.
    const auto mac = crypto::hmac_sha1(crypto::bytes_of(hmac_key), crypto::bytes_of(username));
    const std::string password = base64_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
    return crypto::md5(crypto::bytes_of(username + ":brivane-relay:" + password));
}

std::string hex_decoded(const std::string& hex) {
    std::string out;
    // Each pair of digits gives one byte: "41" becomes 'A', and 64 digits become 32 bytes.
    for (size_t i = 0; i < hex.size(); i += 2) out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(LeaseAuth, Credentials) {
    auto policy = new_relay_policy(secret, {loopback}, 60, 10'000'000);
    const LeaseAuthHandler auth(policy);
    const Endpoint client(loopback, 40000);
    // Folds the outcome into one string, "key", "wrong key" or the error text, so that a table row
    // needs only a username and the expected word.
    auto check = [&](const std::string& username, const std::string& realm = "brivane-relay",
                     Endpoint source = Endpoint(loopback, 40000)) {
        auto r = auth.authenticate(username, realm, source, now_unix, Clock::now());
        if (!r) return r.error();
        return std::string(*r == service_key(username, secret) ? "key" : "wrong key");
    };
    const std::string in(std::to_string(now_unix + 300));
    // Ten digits, the three characters ":u:" and 227 times 'x' make 240 characters, the longest
    // username accepted; the table's last row adds one more.
    const std::string pad_to_240 = in + ":u:" + std::string(240 - in.size() - 3, 'x');
    // The expiry must lie after now and at most 600 seconds ahead: now + 600 passes, while now and
    // now + 601 fail. After it come exactly two non-empty parts. A leading plus sign is accepted,
    // and the key is still derived from the username as sent.
    const std::pair<std::string, std::string> cases[] = {
        {in + ":user:room", "key"},
        {std::to_string(now_unix + 600) + ":a:b", "key"},
        {"+" + in + ":a:b", "key"},
        {std::to_string(now_unix) + ":a:b", "expired credentials"},
        {std::to_string(now_unix + 601) + ":a:b", "expired credentials"},
        {"soon:a:b", "expired credentials"},
        {":a:b", "expired credentials"},
        {"-5:a:b", "expired credentials"},
        {"99999999999999999999999:a:b", "expired credentials"},
        {in + ":a:", "invalid username"},
        {in + "::b", "invalid username"},
        {in + ":a:b:c", "invalid username"},
        {in + ":a", "invalid username"},
        {in, "invalid username"},
        {pad_to_240, "key"},
        {pad_to_240 + "x", "unauthorized peer"},
    };
    for (const auto& [username, expected] : cases) EXPECT_EQ(check(username), expected) << username;

    EXPECT_EQ(check(in + ":a:b", "Brivane-relay"), "unauthorized peer") << "realm";
    EXPECT_EQ(check(in + ":a:b", "brivane-relay", Endpoint(asio::ip::make_address("127.0.0.2"), 40000)),
              "unauthorized peer")
        << "source not a peer";

    // The secret keys the HMAC as the 64 characters, not as 32 bytes of hex.
    auto r = auth.authenticate(in + ":a:b", "brivane-relay", client, now_unix, Clock::now());
    ASSERT_TRUE(r.ok());
    EXPECT_NE(*r, service_key(in + ":a:b", hex_decoded(secret)));

    // The handler was built before this call, so the refusal shows that it follows the shared
    // policy and keeps no copy of the lease's state.
    expire_policy(*policy);
    EXPECT_EQ(check(in + ":a:b"), "unauthorized peer") << "after the lease expired";
}

// The optional makes the result default-constructible whatever T is, which co_spawn needs in order
// to complete when the task throws.
template <class T>
Task<std::optional<T>> optional_of(Task<T> task) {
    co_return co_await std::move(task);
}

template <class T>
std::future<std::optional<T>> spawn(Runtime& rt, Task<T> task) {
    return asio::co_spawn(rt.executor(), optional_of(std::move(task)), asio::use_future);
}

// Runs a task on the runtime and waits for it, at most a few seconds.
template <class T>
T run(Runtime& rt, Task<T> task) {
    auto fut = spawn(rt, std::move(task));
    if (fut.wait_for(seconds(5)) != std::future_status::ready) throw std::runtime_error("task did not finish");
    // get() rethrows an exception from the task, so the optional holds a value whenever it is
    // dereferenced.
    return *fut.get();
}

class RelayConnTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Made a second ago, so that the bucket already holds tokens.
        policy_ = new_relay_policy(secret, {loopback}, 60, 100'000'000, Clock::now() - std::chrono::seconds(1));
        auto udp = turn::UdpConn::bind(rt_.executor(), Endpoint(loopback, 0));
        ASSERT_TRUE(udp.ok());
        inner_ = *udp;
        address_ = *inner_->local_address();
    }
    // All connections made in one test read the same socket, inner_. With relay true they also
    // drop what is not media; with false they stand for the listening socket.
    std::shared_ptr<RelayConn> make(bool relay) {
        return std::make_shared<RelayConn>(std::make_shared<turn::testing::AliasConn>(inner_, aliases_), policy_,
                                           relay);
    }
    asio::ip::udp::socket client() { return asio::ip::udp::socket(io_, Endpoint(loopback, 0)); }
    // A loopback socket that the connections see as another host's.
    Endpoint shown_elsewhere(const asio::ip::udp::socket& s) {
        const Endpoint shown(asio::ip::make_address("127.0.0.2"), s.local_endpoint().port());
        aliases_->add(s.local_endpoint(), shown);
        return shown;
    }
    static std::vector<uint8_t> rtp(uint8_t tag, size_t size = 40) {
        std::vector<uint8_t> v(size, tag);
        // 0x80 marks RTP version 2, so the datagram passes as media. The other bytes keep the tag,
        // and the tests read it from byte 1; size must be at least 1.
        v[0] = 0x80;
        return v;
    }

    Runtime rt_{2, 1};
    asio::io_context io_;
    std::shared_ptr<turn::testing::Aliases> aliases_ = std::make_shared<turn::testing::Aliases>();
    RelayPolicyPtr policy_;
    std::shared_ptr<turn::UdpConn> inner_;
    Endpoint address_;
};

TEST_F(RelayConnTest, ReceiveDropsWhatThePolicyRefuses) {
    auto conn = make(true);
    auto stranger = client();
    shown_elsewhere(stranger);
    auto peer = client();
    std::vector<uint8_t> text(40, 'a');
    stranger.send_to(asio::buffer(rtp(1)), address_);  // not a peer
    peer.send_to(asio::buffer(text), address_);        // not media
    peer.send_to(asio::buffer(rtp(3)), address_);
    std::vector<uint8_t> buf(1500);
    // A single call has to discard the first two datagrams and return the third. The count of 40
    // shows that the refused 80 bytes were not added.
    auto got = run(rt_, conn->receive_from(buf));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->size, 40u);
    EXPECT_EQ(got->source, peer.local_endpoint());
    EXPECT_EQ(buf[1], 3);
    EXPECT_EQ(policy_->relayed_bytes, 40u);

    // The listening socket lets any allowed datagram through.
    auto listening = make(false);
    peer.send_to(asio::buffer(text), address_);
    got = run(rt_, listening->receive_from(buf));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(buf[1], 'a');
}

TEST_F(RelayConnTest, SendDropsSilentlyWhatThePolicyRefuses) {
    auto conn = make(true);
    auto stranger = client();
    const Endpoint stranger_shown = shown_elsewhere(stranger);
    auto peer = client();
    const auto data = rtp(7);
    const std::vector<uint8_t> text(40, 'a');
    auto sent = conn->send_to(data, stranger_shown);
    ASSERT_TRUE(sent.ok());
    EXPECT_EQ(*sent, data.size()) << "a drop reports the full length";
    EXPECT_EQ(*conn->send_to(text, peer.local_endpoint()), text.size());
    EXPECT_EQ(*conn->send_to(data, peer.local_endpoint()), data.size());
    // Loopback delivers during the send, so what is queued now is all there is.
    EXPECT_EQ(stranger.available(), 0u);
    std::vector<uint8_t> buf(100);
    EXPECT_EQ(peer.receive(asio::buffer(buf)), data.size());
    EXPECT_EQ(peer.available(), 0u) << "the non-media datagram was dropped";
    EXPECT_EQ(policy_->relayed_bytes, data.size()) << "a departure is counted";
    EXPECT_DOUBLE_EQ(policy_->tokens, 0) << "and not charged";

    expire_policy(*policy_);
    // The full length is reported even with the lease expired, so a caller cannot tell a drop from
    // a send; only the peer's empty queue shows it.
    EXPECT_EQ(*conn->send_to(data, peer.local_endpoint()), data.size());
    EXPECT_EQ(peer.available(), 0u);
}

TEST_F(RelayConnTest, CloseEndsReceives) {
    auto conn = make(true);
    std::vector<uint8_t> buf(100);
    auto waiting = spawn(rt_, conn->receive_from(buf));
    // Gives the receive time to start waiting, so that close() meets a pending call. That one ends
    // with "relay stopped", whereas calls made after the close get "relay closed".
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_TRUE(conn->close().ok());
    ASSERT_EQ(waiting.wait_for(seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiting.get()->error(), "relay stopped");
    EXPECT_EQ(run(rt_, conn->receive_from(buf)).error(), "relay closed");
    EXPECT_EQ(run(rt_, conn->receive(buf)).error(), "relay closed");
    auto peer = client();
    // Sending on a closed connection still reports success and drops the data.
    EXPECT_EQ(*conn->send_to(rtp(1), peer.local_endpoint()), 40u);
    EXPECT_EQ(peer.available(), 0u);
}

TEST_F(RelayConnTest, ConnectedOperationsAreDisabled) {
    auto conn = make(false);
    EXPECT_EQ(conn->connect(Endpoint(loopback, 9)).error(), "connected sockets disabled");
    EXPECT_EQ(conn->send(rtp(1)).error(), "connected sockets disabled");
    EXPECT_FALSE(conn->remote_address());
    EXPECT_EQ(*conn->local_address(), address_);
}

}  // namespace
}  // namespace brivane::relay
