// The server driven over loopback UDP by a client of our own, with a peer
// socket on the far side of the relay.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

#include "alias_conn.h"
#include "common/runtime.h"
#include "test_client.h"
#include "turn/turn.h"
#include "turn/udp_conn.h"

using namespace brivane;
using namespace brivane::turn;
using namespace brivane::turn::testing;
using namespace std::chrono_literals;

namespace {

// Runs a real Server on loopback sockets and checks its replies, relaying, expiry and shutdown
// from outside. start() binds the listener, gives the server a TestAllocator for its relay sockets
// and installs callbacks that record what they are told; it has to run before client(), which
// needs the bound address. Clients then send requests while TestSockets play the peers. The
// callbacks and the allocator run on the server's threads, so the fixture and the allocator each
// have a mutex for their records. TearDown() closes a server that is still there.
const std::string realm = "test-realm";
const Endpoint loopback_any(asio::ip::address_v4::loopback(), 0);

// Hands out loopback UDP connections, which show the aliased senders under
// their aliases; can refuse, or advertise made-up ports (counting up) so that
// port parity is predictable.
class TestAllocator : public RelayAllocator {
public:
    explicit TestAllocator(asio::any_io_executor ex,
                           std::shared_ptr<const Aliases> aliases = std::make_shared<Aliases>())
        : ex_(std::move(ex)), aliases_(std::move(aliases)) {}

    // Binds a fresh loopback socket whatever family and port are asked for; the request shows in
    // calls and, with next_port set, in the advertised port.
    Result<RelayedConn> allocate(bool ipv4, std::uint16_t port) override {
        std::lock_guard lock(mu);
        // Recorded before the refusal check, so calls also counts refused requests while conns
        // holds successes alone. Their indexes match as long as nothing was refused.
        calls.emplace_back(ipv4, port);
        if (!refusal.empty()) return error(refusal);
        auto conn = UdpConn::bind(ex_, loopback_any);
        if (!conn) return std::move(conn).take_error();
        Endpoint relayed = *(*conn)->local_address();
        // Changes the advertised address, not the socket. With next_port at 50001, two calls for
        // port 0 advertise 50001 and 50002; a call for port 50003 then advertises that and leaves
        // the counter alone.
        if (next_port) relayed.port(port != 0 ? port : (*next_port)++);
        // Keeps the bare connection next to the wrapper handed to the server, so a test can still
        // ask about it after the server has let go.
        conns.push_back(*conn);
        return RelayedConn{std::make_shared<AliasConn>(*conn, aliases_), relayed};
    }

    // A connection counts as closed once it can no longer report its local address. The index is
    // the order of successful allocations; one out of range throws.
    bool closed(std::size_t i) {
        std::lock_guard lock(mu);
        return !conns.at(i)->local_address().ok();
    }
    // Copies under the lock: the server's threads write these.
    std::vector<std::pair<bool, std::uint16_t>> seen_calls() {
        std::lock_guard lock(mu);
        return calls;
    }
    std::shared_ptr<UdpConn> conn(std::size_t i) {
        std::lock_guard lock(mu);
        return conns.at(i);
    }

    // Guards the four members below. Tests take it themselves when they set refusal or next_port
    // on a running server, because allocate() reads them on another thread.
    std::mutex mu;
    // Empty means allocate; any other text is returned as the error.
    std::string refusal;
    // Unset, the relay advertises the port its socket really has.
    std::optional<std::uint16_t> next_port;
    std::vector<std::shared_ptr<UdpConn>> conns;
    std::vector<std::pair<bool, std::uint16_t>> calls;

private:
    asio::any_io_executor ex_;
    std::shared_ptr<const Aliases> aliases_;
};

class TurnServer : public ::testing::Test {
protected:
    // Settings a test puts in cfg are kept, except realm, listeners, auth and
    // on_allocation_closed, which are replaced here. The function returns void because gtest's
    // ASSERT macros require it.
    void start(ServerConfig cfg = {}) {
        allocator = std::make_shared<TestAllocator>(rt.executor(), aliases);
        auto listen = UdpConn::bind(rt.executor(), loopback_any);
        ASSERT_TRUE(listen.ok());
        listener = *listen;
        // The bind asked for port 0, so the port the system chose has to be read back.
        address = *listener->local_address();
        cfg.realm = realm;
        // Listener and allocator share one alias table, so an alias added later holds for clients
        // and for peers.
        cfg.listeners = {Listener{std::make_shared<AliasConn>(listener, aliases), allocator}};
        cfg.auth = [this](const std::string& user, const std::string& r, const Endpoint& source) -> Result<Key> {
            std::lock_guard lock(mu);
            // Noted before the verdict, so refused attempts leave an entry too.
            auth_sources.push_back(source);
            // This user has a branch of its own so that a test can follow the error text into the
            // reply.
            if (user == "refused") return error("unauthorized peer");
            auto it = passwords.find(user);
            if (it == passwords.end()) return error("unknown user");
            return long_term_key(user, r, it->second);
        };
        cfg.on_allocation_closed = [this](const AllocationInfo& info) {
            std::lock_guard lock(mu);
            closed_allocations.push_back(info);
        };
        auto s = Server::create(rt.executor(), std::move(cfg));
        ASSERT_TRUE(s.ok()) << s.error();
        server = *s;
    }

    // The server is null here if start() failed or if the test already closed or dropped it.
    void TearDown() override {
        if (server) close_server();
    }

    // Runs the asynchronous close on the runtime and blocks the test thread until it finishes, for
    // ten seconds at most. Afterwards server is null, so TearDown() does not close it twice.
    void close_server() {
        std::promise<void> done;
        asio::co_spawn(rt.executor(), [this, &done]() -> Task<void> {
            co_await server->close();
            done.set_value();
        }, asio::detached);
        ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
        server.reset();
    }

    // An allocation for the client; returns the success reply.
    Reply allocated(Client& c, Message req = allocate_request()) {
        // The helpers that return a Reply use EXPECT, as ASSERT cannot be used in a function with
        // a result. On failure the caller gets an empty Reply and the test goes on.
        auto r = c.authed(std::move(req));
        EXPECT_TRUE(r && code_of(*r) == 0) << (r ? r->msg.get_error().value_or(ErrorValue{}).reason : "no reply");
        return r.value_or(Reply{});
    }

    Reply permitted(Client& c, const Endpoint& peer) {
        Message m = request(Method::create_permission);
        m.add_xor_address(attr::xor_peer_address, peer);
        auto r = c.authed(m);
        EXPECT_TRUE(r && code_of(*r) == 0);
        return r.value_or(Reply{});
    }

    Reply bound(Client& c, std::uint16_t channel, const Endpoint& peer) {
        Message m = request(Method::channel_bind);
        // CHANNEL-NUMBER carries the number in its upper 16 bits, the rest being reserved: 0x4001
        // is sent as 0x40010000.
        m.add_u32(attr::channel_number, std::uint32_t{channel} << 16);
        m.add_xor_address(attr::xor_peer_address, peer);
        auto r = c.authed(m);
        EXPECT_TRUE(r && code_of(*r) == 0);
        return r.value_or(Reply{});
    }

    // A reply without the attribute gives a default Endpoint, so a later comparison fails instead
    // of reading an empty optional.
    static Endpoint relayed_of(const Reply& r) {
        return r.msg.get_xor_address(attr::xor_relayed_address).value_or(Endpoint{});
    }

    // The server sees the socket's datagrams come from another host.
    Endpoint shown_as(const TestSocket& socket, const char* ip) {
        const Endpoint shown(asio::ip::make_address(ip), socket.local().port());
        aliases->add(socket.local(), shown);
        return shown;
    }

    // A name missing from passwords gets a placeholder password, which lets a test act as a user
    // the auth callback turns down.
    Client client(const std::string& user = "alice") {
        return Client(address, user, passwords.count(user) ? passwords.at(user) : "x");
    }

    // Declared first and so destroyed last, after the sockets and the server that were given its
    // executor.
    Runtime rt{2, 1};
    std::shared_ptr<Aliases> aliases = std::make_shared<Aliases>();
    std::shared_ptr<TestAllocator> allocator;
    std::shared_ptr<UdpConn> listener;
    Endpoint address;
    std::shared_ptr<Server> server;
    std::mutex mu;
    std::map<std::string, std::string> passwords{{"alice", "alice-pw"}, {"bob", "bob-pw"}};
    std::vector<Endpoint> auth_sources;
    std::vector<AllocationInfo> closed_allocations;
};

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace

TEST_F(TurnServer, BindingAnswersWithTheMappedAddress) {
    start();
    Client c = client();
    auto r = c.transact(request(Method::binding));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->msg.cls, Class::success);
    EXPECT_EQ(r->msg.get_xor_address(attr::xor_mapped_address), c.local());
    // The fingerprint covers the bytes as sent, so the check needs the raw datagram as well as the
    // decoded message.
    EXPECT_TRUE(check_fingerprint(r->raw, r->msg));
}

TEST_F(TurnServer, AllocateIsChallengedThenSucceeds) {
    start();
    Client c = client();
    // Sent without credentials, to see the challenge itself.
    Message first = allocate_request();
    auto challenge = c.transact(first);
    ASSERT_TRUE(challenge);
    EXPECT_EQ(code_of(*challenge), 401);
    EXPECT_EQ(challenge->msg.get_string(attr::realm), realm);
    EXPECT_TRUE(challenge->msg.has(attr::nonce));
    // The server has not identified a user yet, so there is no key to sign with.
    EXPECT_FALSE(challenge->msg.has(attr::message_integrity));
    EXPECT_TRUE(check_fingerprint(challenge->raw, challenge->msg));
    EXPECT_EQ(server->allocation_count(), 0u);

    c.realm = *challenge->msg.get_string(attr::realm);
    c.nonce = *challenge->msg.get_string(attr::nonce);
    Message req = allocate_request();
    auto ok = c.signed_transact(req);
    Key key = c.key();
    ASSERT_TRUE(ok);
    ASSERT_EQ(code_of(*ok), 0);
    EXPECT_TRUE(check_integrity(ok->raw, ok->msg, key));
    EXPECT_TRUE(check_fingerprint(ok->raw, ok->msg));
    // next_port is unset in this test, so the advertised address has to be that of the real
    // socket.
    EXPECT_EQ(relayed_of(*ok), *allocator->conn(0)->local_address());
    EXPECT_EQ(ok->msg.get_xor_address(attr::xor_mapped_address), c.local());
    EXPECT_EQ(ok->msg.get_u32(attr::lifetime), 600u);
    EXPECT_EQ(server->allocation_count(), 1u);
    // One call, for IPv4 and port 0, which leaves the choice of port to the allocator.
    EXPECT_EQ(allocator->seen_calls(), (std::vector<std::pair<bool, std::uint16_t>>{{true, 0}}));
    EXPECT_EQ(auth_sources.back(), c.local());

    // A retransmission gets the same answer; a new Allocate on the same
    // 5-tuple is a mismatch.
    c.add_credentials(req);
    // req still has its transaction ID, and credentials and key are the same, so the server sees
    // the first Allocate again. allocate_request() further down builds a new message, which is
    // what makes that one a mismatch.
    auto again = c.transact(req, &key);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->raw, ok->raw);
    auto other = c.authed(allocate_request());
    ASSERT_TRUE(other);
    EXPECT_EQ(code_of(*other), 437);
    EXPECT_TRUE(check_integrity(other->raw, other->msg, key));
    // Neither the repeat nor the mismatch may have taken another relay socket.
    EXPECT_EQ(allocator->seen_calls().size(), 1u);
}

TEST_F(TurnServer, RelaysBothWaysWithIndicationsAndChannels) {
    start();
    Client c = client();
    Endpoint relay = relayed_of(allocated(c));
    TestSocket peer;
    // Permissions go by IP address, so the stranger needs another one.
    TestSocket stranger;
    shown_as(stranger, "127.0.0.2");

    // Without a permission nothing goes out, and nothing comes back in.
    Message send = Message::make(Method::send, Class::indication);
    send.add_xor_address(attr::xor_peer_address, peer.local());
    send.add(attr::data, bytes_of("too early"));
    // Sent before the permission exists. Its loss shows later: had it been relayed, it would be
    // the first datagram the peer receives.
    c.send(encode(send));
    permitted(c, peer.local());
    stranger.send_to(bytes_of("from a stranger"), relay);

    Message send2 = Message::make(Method::send, Class::indication);
    send2.add_xor_address(attr::xor_peer_address, peer.local());
    send2.add(attr::data, bytes_of("hello peer"));
    c.send(encode(send2));
    Endpoint from;
    auto got = peer.receive(&from);
    ASSERT_TRUE(got);
    // Also proves that "too early" was dropped, as it was sent first.
    EXPECT_EQ(*got, bytes_of("hello peer"));
    EXPECT_EQ(from, relay);

    peer.send_to(bytes_of("hello client"), relay);
    // The stranger wrote to the relay before the peer did, so getting the peer's text first means
    // the stranger's datagram was dropped.
    auto data = c.receive();
    ASSERT_TRUE(data);
    auto ind = decode(*data);
    ASSERT_TRUE(ind.ok());
    EXPECT_EQ(ind->method, Method::data);
    EXPECT_EQ(ind->cls, Class::indication);
    EXPECT_EQ(ind->get_xor_address(attr::xor_peer_address), peer.local());
    EXPECT_EQ(ind->find(attr::data)->value, bytes_of("hello client"));

    // Once bound, the peer's datagrams arrive as ChannelData, and ChannelData
    // from the client reaches the peer.
    bound(c, 0x4001, peer.local());
    peer.send_to(bytes_of("on the channel"), relay);
    auto framed = c.receive();
    ASSERT_TRUE(framed);
    auto cd = decode_channel_data(*framed);
    ASSERT_TRUE(cd.ok());
    EXPECT_EQ(cd->channel, 0x4001);
    EXPECT_EQ(Bytes(cd->data.begin(), cd->data.end()), bytes_of("on the channel"));

    // Same method as above: the unbound channel goes first, so the peer's next datagram shows
    // whether it was let through.
    c.send(encode_channel_data(0x4002, bytes_of("unbound channel")));
    c.send(encode_channel_data(0x4001, bytes_of("via channel")));
    got = peer.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, bytes_of("via channel"));
}

TEST_F(TurnServer, ChannelBindRules) {
    start();
    Client c = client();
    allocated(c);
    TestSocket p1, p2;
    // The table below relies on this binding: 0x4000 is taken and p1 already has a channel.
    bound(c, 0x4000, p1.local());
    // Rebinding the same pair refreshes it.
    bound(c, 0x4000, p1.local());

    struct Case {
        const char* name;
        std::uint32_t channel;
        std::optional<Endpoint> peer;
        int code;
    };
    // Channels are written as the attribute carries them, shifted into the upper half. 0x3FFF and
    // 0x8000 lie one step outside 0x4000 to 0x7FFF, and 0x58FC lies inside.
    const Case cases[] = {
        {"channel below the range", 0x3FFFu << 16, p2.local(), 400},
        {"channel above the range", 0x8000u << 16, p2.local(), 400},
        {"no peer", 0x4001u << 16, std::nullopt, 400},
        {"channel taken by another peer", 0x4000u << 16, p2.local(), 400},
        {"peer already on another channel", 0x4001u << 16, p1.local(), 400},
        {"IPv6 peer on an IPv4 relay", 0x4001u << 16, Endpoint(asio::ip::make_address("::1"), 9), 443},
        {"channel of the older range", 0x58FCu << 16, p2.local(), 0},
    };
    for (const auto& k : cases) {
        Message m = request(Method::channel_bind);
        m.add_u32(attr::channel_number, k.channel);
        // An empty peer leaves the attribute out altogether, which is the case being tested.
        if (k.peer) m.add_xor_address(attr::xor_peer_address, *k.peer);
        auto r = c.authed(m);
        ASSERT_TRUE(r) << k.name;
        EXPECT_EQ(code_of(*r), k.code) << k.name;
    }
}

TEST_F(TurnServer, RequestErrors) {
    ServerConfig cfg;
    // Refuses a single address, so the 403 below can come from this policy while other loopback
    // peers still pass.
    cfg.permit_peer = [](const asio::ip::address& a) { return a != asio::ip::make_address("127.0.0.99"); };
    start(std::move(cfg));
    Client c = client();

    auto perm = [](const char* ip) {
        Message m = request(Method::create_permission);
        // Permissions go by IP address, so port 1 is as good as any other.
        m.add_xor_address(attr::xor_peer_address, Endpoint(asio::ip::make_address(ip), 1));
        return m;
    };
    // Built with request() instead of allocate_request(), so it lacks REQUESTED-TRANSPORT.
    Message no_transport = request(Method::allocate);
    Message tcp = request(Method::allocate);
    // The protocol number sits in the top byte; 6 is TCP, and TURN allocations here are for UDP.
    tcp.add_u32(attr::requested_transport, 6u << 24);
    Message dont_fragment = allocate_request();
    dont_fragment.add(attr::dont_fragment, {});
    Message unknown = allocate_request();
    // 0x7777 is below 0x8000, so the server may not ignore it and has to answer 420.
    unknown.add(0x7777, Bytes{1, 2, 3, 4});
    Message bad_family = allocate_request();
    // The family is in the top byte: 1 is IPv4 and 2 is IPv6, so 3 is unknown.
    bad_family.add_u32(attr::requested_address_family, 0x03u << 24);
    Message token_and_even = allocate_request();
    // A token names a port that is already reserved, so it cannot be combined with a wish for an
    // even one.
    token_and_even.add(attr::reservation_token, Bytes(8, 1));
    token_and_even.add(attr::even_port, Bytes{0});
    Message unknown_token = allocate_request();
    unknown_token.add(attr::reservation_token, Bytes(8, 1));
    Message strange_method = request(static_cast<Method>(0x00A));

    struct Case {
        const char* name;
        const char* user;
        Message req;
        int code;
    };
    // Runs each request as that user on the same socket, so on the same 5-tuple.
    auto run = [&](const std::vector<Case>& cases) {
        for (const auto& k : cases) {
            // Switches the user and keeps the socket, which is how a request from bob can meet an
            // allocation owned by alice.
            c.username = k.user;
            c.password = passwords.at(k.user);
            auto r = c.authed(k.req);
            ASSERT_TRUE(r) << k.name;
            EXPECT_EQ(code_of(*r), k.code) << k.name;
            // The credentials were good in these cases, so even the error replies must be signed
            // with the current user's key.
            EXPECT_TRUE(check_integrity(r->raw, r->msg, c.key())) << k.name;
            if (k.code == 420) {
                const Attribute* list = r->msg.find(attr::unknown_attributes);
                ASSERT_TRUE(list) << k.name;
                // The list holds two bytes for each attribute type, so a size of 2 means exactly
                // one was reported.
                EXPECT_EQ(list->value.size(), 2u) << k.name;
            }
        }
    };
    // Has to run before any allocation exists: the two 437 cases depend on that, and an existing
    // allocation would change the answers to the Allocate requests.
    run({
        {"CreatePermission without an allocation", "alice", perm("127.0.0.2"), 437},
        {"Refresh without an allocation", "alice", request(Method::refresh), 437},
        {"no REQUESTED-TRANSPORT", "alice", no_transport, 400},
        {"TCP transport", "alice", tcp, 442},
        {"DONT-FRAGMENT", "alice", dont_fragment, 420},
        {"unknown comprehension-required attribute", "alice", unknown, 420},
        {"unknown address family", "alice", bad_family, 440},
        {"reservation token with EVEN-PORT", "alice", token_and_even, 400},
        {"unknown reservation token", "alice", unknown_token, 508},
    });
    // A refused Allocate must not leave anything behind.
    EXPECT_EQ(server->allocation_count(), 0u);
    // A method the server does not know is refused before any credentials.
    auto r = c.transact(strange_method);
    ASSERT_TRUE(r);
    // The request carried no credentials, so a server that asked for them first would answer 401
    // here.
    EXPECT_EQ(code_of(*r), 400);

    // run() leaves the client with the user of its last case, so the owner is set again before
    // allocating.
    c.username = "alice";
    c.password = passwords.at("alice");
    allocated(c);
    // These cases need alice's allocation: bob gets 441 for touching it, and alice gets past that
    // check to the rules about peers.
    run({
        {"refresh by another user", "bob", request(Method::refresh), 441},
        {"permission by another user", "bob", perm("127.0.0.2"), 441},
        {"IPv6 peer on an IPv4 relay", "alice", perm("::1"), 443},
        {"peer refused by policy", "alice", perm("127.0.0.99"), 403},
        {"permission without a peer", "alice", request(Method::create_permission), 400},
        {"permission for a good peer", "alice", perm("127.0.0.2"), 0},
    });
}

TEST_F(TurnServer, CredentialFailures) {
    start();
    // A made-up nonce is stale: 438 with a fresh one, which then works.
    Client c = client();
    // With realm and nonce filled in by hand, the first request is already signed and goes
    // straight to the nonce check.
    c.realm = realm;
    c.nonce = "0123456789abcdef0123456789abcdef";
    auto stale = c.signed_transact(allocate_request());
    ASSERT_TRUE(stale);
    EXPECT_EQ(code_of(*stale), 438);
    ASSERT_TRUE(stale->msg.has(attr::nonce));
    EXPECT_NE(*stale->msg.get_string(attr::nonce), c.nonce);
    EXPECT_EQ(stale->msg.get_string(attr::realm), realm);
    c.nonce = *stale->msg.get_string(attr::nonce);
    allocated(c);

    // A nonce is bound to the client address that got it.
    Client other = client();
    shown_as(other, "127.0.0.3");
    other.realm = realm;
    // The nonce is a current one, so the 438 can come only from the different address.
    other.nonce = c.nonce;
    auto r = other.signed_transact(allocate_request());
    ASSERT_TRUE(r);
    EXPECT_EQ(code_of(*r), 438);

    // Wrong password: 401 with a challenge and no integrity.
    Client wrong = client();
    wrong.password = "not-alice-pw";
    r = wrong.authed(allocate_request());
    ASSERT_TRUE(r);
    EXPECT_EQ(code_of(*r), 401);
    // The callback did return a key here and the signature failed to match it, so the phrase is
    // the server's own. Compare the next test, where the callback's text is used.
    EXPECT_EQ(r->msg.get_error()->reason, "Unauthorized");
    EXPECT_TRUE(r->msg.has(attr::realm));
    EXPECT_TRUE(r->msg.has(attr::nonce));
    EXPECT_FALSE(r->msg.has(attr::message_integrity));

    // Integrity present but USERNAME missing: 400.
    Message bare = allocate_request();
    bare.add_string(attr::realm, realm);
    bare.add_string(attr::nonce, c.nonce);
    Key key = c.key();
    // Signed with a valid key, so the missing USERNAME is what is left to object to.
    r = c.transact(bare, &key);
    ASSERT_TRUE(r);
    EXPECT_EQ(code_of(*r), 400);
    // The one allocation is the one c made; none of the failures added to it.
    EXPECT_EQ(server->allocation_count(), 1u);
}

TEST_F(TurnServer, CallbackRefusalsBecomeReasonPhrases) {
    start();
    Client refused = client("refused");
    auto r = refused.authed(allocate_request());
    ASSERT_TRUE(r);
    EXPECT_EQ(code_of(*r), 401);
    // The text of the auth callback's error reaches the client unchanged, still with a 401 and a
    // nonce to try again.
    EXPECT_EQ(r->msg.get_error()->reason, "unauthorized peer");
    EXPECT_TRUE(r->msg.has(attr::nonce));

    {
        std::lock_guard lock(allocator->mu);
        allocator->refusal = "allocation quota";
    }
    Client c = client();
    r = c.authed(allocate_request());
    ASSERT_TRUE(r);
    // An allocator refusal comes after authentication, so this reply is signed, unlike the 401
    // above.
    EXPECT_EQ(code_of(*r), 508);
    EXPECT_EQ(r->msg.get_error()->reason, "allocation quota");
    EXPECT_TRUE(check_integrity(r->raw, r->msg, c.key()));

    {
        std::lock_guard lock(allocator->mu);
        allocator->refusal = "relay port refused";
    }
    Message v6 = allocate_request();
    // 2 in the top byte asks for an IPv6 relay. A refusal then gives 440 where the IPv4 request
    // gave 508.
    v6.add_u32(attr::requested_address_family, 0x02u << 24);
    r = c.authed(v6);
    ASSERT_TRUE(r);
    EXPECT_EQ(code_of(*r), 440);
    EXPECT_EQ(r->msg.get_error()->reason, "relay port refused");
    // The family reaches the allocator as false for IPv6, with port 0 for any port.
    EXPECT_EQ(allocator->seen_calls().back(), (std::pair<bool, std::uint16_t>{false, 0}));
    EXPECT_EQ(server->allocation_count(), 0u);
}

TEST_F(TurnServer, RefreshLifetimesAndDeletion) {
    start();
    Client c = client();
    allocated(c);

    struct Case {
        std::optional<std::uint32_t> asked;
        std::uint32_t given;
    };
    // With the default settings a missing lifetime gives 600, 5000 is cut to 3600, 1200 is kept
    // and 30 is raised to 600.
    const Case cases[] = {{std::nullopt, 600}, {5000, 3600}, {1200, 1200}, {30, 600}};
    for (const auto& k : cases) {
        Message m = request(Method::refresh);
        if (k.asked) m.add_u32(attr::lifetime, *k.asked);
        auto r = c.authed(m);
        ASSERT_TRUE(r);
        ASSERT_EQ(code_of(*r), 0);
        EXPECT_EQ(r->msg.get_u32(attr::lifetime), k.given);
    }

    Message zero = request(Method::refresh);
    // A lifetime of zero deletes the allocation; it is not raised to the minimum as 30 was.
    zero.add_u32(attr::lifetime, 0);
    auto r = c.authed(zero);
    ASSERT_TRUE(r);
    EXPECT_EQ(code_of(*r), 0);
    EXPECT_EQ(r->msg.get_u32(attr::lifetime), 0u);
    EXPECT_EQ(server->allocation_count(), 0u);
    // Checked right after the reply without polling, so the relay socket has to be closed before
    // the server answers.
    EXPECT_TRUE(allocator->closed(0));
    {
        std::lock_guard lock(mu);
        ASSERT_EQ(closed_allocations.size(), 1u);
        EXPECT_EQ(closed_allocations[0].client, c.local());
        EXPECT_EQ(closed_allocations[0].username, "alice");
    }
    r = c.authed(zero);
    ASSERT_TRUE(r);
    // The allocation is gone, so deleting it again is a mismatch and not a second success.
    EXPECT_EQ(code_of(*r), 437);

    // The 5-tuple is free again.
    allocated(c);
    EXPECT_EQ(server->allocation_count(), 1u);
}

TEST_F(TurnServer, EvenPortWithReservation) {
    start();
    {
        std::lock_guard lock(allocator->mu);
        // Starting on an odd number forces a retry: 50001 is rejected, 50002 is even and becomes
        // the relay, and 50003 is then requested by number.
        allocator->next_port = 50001;
    }
    Client c = client();
    Message even = allocate_request();
    // The top bit asks the server to reserve the next higher port as well; with Bytes{0} only
    // evenness would be requested.
    even.add(attr::even_port, Bytes{0x80});
    Reply r = allocated(c, even);
    EXPECT_EQ(relayed_of(r).port(), 50002);
    const Attribute* token = r.msg.find(attr::reservation_token);
    ASSERT_TRUE(token);
    ASSERT_EQ(token->value.size(), 8u);
    // The odd port was given back; the next one is held for the token.
    EXPECT_EQ(allocator->seen_calls(), (std::vector<std::pair<bool, std::uint16_t>>{{true, 0}, {true, 0}, {true, 50003}}));
    EXPECT_TRUE(allocator->closed(0));
    // Index 2 is the socket advertised as 50003, which must stay open until the token is used.
    EXPECT_FALSE(allocator->closed(2));

    // Another user on another socket redeems the token, so it is tied to neither alice nor her
    // 5-tuple.
    Client d = client("bob");
    Message reserved = allocate_request();
    reserved.add(attr::reservation_token, token->value);
    Reply second = allocated(d, reserved);
    EXPECT_EQ(relayed_of(second).port(), 50003);
    // Still three calls: the reserved connection is handed over, not allocated anew.
    EXPECT_EQ(allocator->seen_calls().size(), 3u);

    // A token works once.
    Client e = client();
    Message reuse = allocate_request();
    reuse.add(attr::reservation_token, token->value);
    auto again = e.authed(reuse);
    ASSERT_TRUE(again);
    EXPECT_EQ(code_of(*again), 508);
}

TEST_F(TurnServer, PerUserQuota) {
    ServerConfig cfg;
    cfg.max_allocations_per_user = 1;
    start(std::move(cfg));
    // The two alice clients have separate sockets, so the second fails on the user's count and not
    // on a 5-tuple already in use. bob has a count of his own.
    Client a1 = client(), a2 = client(), b = client("bob");
    allocated(a1);
    auto r = a2.authed(allocate_request());
    ASSERT_TRUE(r);
    EXPECT_EQ(code_of(*r), 486);
    allocated(b);
}

TEST_F(TurnServer, ExpiredAllocationsAndChannelsEnd) {
    ServerConfig cfg;
    // Default and maximum are both one second, so a refresh cannot extend the allocation further.
    // The short sweep interval lets expiry be noticed soon after it is due.
    cfg.default_allocation_lifetime = 1s;
    cfg.max_allocation_lifetime = 1s;
    cfg.channel_bind_lifetime = 1s;
    cfg.sweep_interval = 20ms;
    start(std::move(cfg));
    Client c = client();
    Endpoint relay = relayed_of(allocated(c));
    TestSocket peer;
    // The binding also serves as the permission here, as no CreatePermission is sent. Its
    // permission keeps the default lifetime, so the peer can still get through once the channel
    // has lapsed.
    bound(c, 0x4000, peer.local());

    // Keep the allocation alive while waiting for the channel to lapse: the
    // peer's datagrams then come as Data indications.
    bool saw_indication = false;
    for (int i = 0; i < 100 && !saw_indication; ++i) {
        Message refresh = request(Method::refresh);
        // Renews the allocation but not the channel, so the channel runs out first.
        ASSERT_TRUE(c.authed(refresh));
        peer.send_to(bytes_of("ping"), relay);
        auto got = c.receive();
        ASSERT_TRUE(got);
        // ChannelData means the binding still holds; a STUN message is the Data indication used
        // without one.
        saw_indication = looks_like_stun(*got);
        if (!saw_indication) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(saw_indication);

    // Left alone, the allocation ends and its relay connection closes.
    for (int i = 0; i < 200 && server->allocation_count() != 0; ++i) std::this_thread::sleep_for(25ms);
    // The loop above waits at least five seconds before giving up, well beyond the one-second
    // lifetime.
    EXPECT_EQ(server->allocation_count(), 0u);
    EXPECT_TRUE(allocator->closed(0));
}

TEST_F(TurnServer, NoncesAndPermissionsLapse) {
    ServerConfig cfg;
    cfg.nonce_lifetime = 1s;
    cfg.permission_lifetime = 1s;
    start(std::move(cfg));
    Client c = client();
    Endpoint relay = relayed_of(allocated(c));
    TestSocket old_peer, new_peer;
    // The new peer needs an IP of its own, or its permission would revive the old peer's as well.
    const Endpoint new_peer_shown = shown_as(new_peer, "127.0.0.2");
    permitted(c, old_peer.local());
    // 200 ms past the one-second lifetimes of the nonce and the permission; the allocation keeps
    // its longer default.
    std::this_thread::sleep_for(1200ms);

    // Sent with the nonce the client already holds, so the 438 is visible.
    auto r = c.signed_transact(request(Method::refresh));
    ASSERT_TRUE(r);
    EXPECT_EQ(code_of(*r), 438);

    // Only the new peer's permission is current: of two datagrams queued in
    // this order on the relay, only the second comes through.
    permitted(c, new_peer_shown);
    old_peer.send_to(bytes_of("late"), relay);
    new_peer.send_to(bytes_of("fresh"), relay);
    auto got = c.receive();
    ASSERT_TRUE(got);
    auto ind = decode(*got);
    ASSERT_TRUE(ind.ok());
    // If the old permission still counted, "late" would arrive first.
    EXPECT_EQ(ind->find(attr::data)->value, bytes_of("fresh"));
}

TEST_F(TurnServer, DroppedDatagramsGetNoAnswer) {
    start();
    Client c = client();
    Message bad = request(Method::binding);
    Bytes wire = encode(bad, nullptr, true);
    // FINGERPRINT is the last attribute, so the final byte belongs to its checksum, and flipping
    // its bits makes it wrong.
    wire.back() ^= 0xFF;  // wrong FINGERPRINT
    c.send(wire);
    c.send(Bytes{0xFF, 0x00, 0x01, 0x02});  // neither STUN nor ChannelData
    Message response = Message::make(Method::binding, Class::success);
    c.send(encode(response));  // responses are not for the server
    // A valid request goes last to end the wait: a reply to any of the earlier datagrams would be
    // received before this one's, so no timeout is needed to show silence.
    Message good = request(Method::binding);
    c.send(encode(good));
    auto r = c.receive_message();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->msg.transaction_id, good.transaction_id);
}

TEST_F(TurnServer, CloseEndsAllocationsAndWaits) {
    ServerConfig cfg;
    cfg.software = "brivane test";
    start(std::move(cfg));
    Client c1 = client(), c2 = client("bob");
    Reply r = allocated(c1);
    EXPECT_EQ(r.msg.get_string(attr::software), "brivane test");
    allocated(c2);
    EXPECT_EQ(server->allocation_count(), 2u);
    close_server();
    // close() has completed by now, so relays, listener and callbacks are checked at once, without
    // polling.
    EXPECT_TRUE(allocator->closed(0));
    EXPECT_TRUE(allocator->closed(1));
    EXPECT_FALSE(listener->local_address().ok());
    std::lock_guard lock(mu);
    EXPECT_EQ(closed_allocations.size(), 2u);
}

TEST_F(TurnServer, DroppingTheHandleClosesWithoutWaiting) {
    start();
    Client c = client();
    allocated(c);
    // The fixture still holds the listener and the relay connections, so they must be closed
    // explicitly by the dropped handle; releasing references would not do it.
    server.reset();
    EXPECT_TRUE(allocator->closed(0));
    EXPECT_FALSE(listener->local_address().ok());
}

TEST(TurnServerConfig, IncompleteConfigurationsAreRefused) {
    Runtime rt(1, 1);
    auto conn = UdpConn::bind(rt.executor(), loopback_any);
    ASSERT_TRUE(conn.ok());
    auto alloc = std::make_shared<TestAllocator>(rt.executor());
    auto auth = [](const std::string&, const std::string&, const Endpoint&) -> Result<Key> { return Key{}; };

    // Inherits the working allocator and changes validate() alone, so any failure comes from that
    // call.
    struct Refusing : TestAllocator {
        using TestAllocator::TestAllocator;
        Result<void> validate() override { return error("bad range"); }
    };
    struct Case {
        const char* name;
        ServerConfig cfg;
        std::string_view text;
    };
    std::vector<Case> cases;
    // Each entry is complete but for one thing, so the expected text identifies the check that
    // fired.
    cases.push_back({"no realm", ServerConfig{.realm = "", .listeners = {{*conn, alloc}}, .auth = auth}, errors::no_realm});
    cases.push_back({"no listener", ServerConfig{.realm = "r", .listeners = {}, .auth = auth}, errors::no_listener});
    cases.push_back({"no auth", ServerConfig{.realm = "r", .listeners = {{*conn, alloc}}}, errors::no_auth});
    cases.push_back({"no allocator", ServerConfig{.realm = "r", .listeners = {{*conn, nullptr}}, .auth = auth},
                     errors::no_allocator});
    // Here the configuration is complete and the allocator's own message has to come back from
    // create().
    cases.push_back({"allocator refuses its settings",
                     ServerConfig{.realm = "r", .listeners = {{*conn, std::make_shared<Refusing>(rt.executor())}}, .auth = auth},
                     "bad range"});
    // Not const, because each configuration is moved into create().
    for (auto& k : cases) {
        auto s = Server::create(rt.executor(), std::move(k.cfg));
        ASSERT_FALSE(s.ok()) << k.name;
        EXPECT_EQ(s.error(), k.text) << k.name;
    }
}
