/*
 * Runs a TURN server in which each socket, listening or relayed, is wrapped in a RelayConn that
 * asks one shared RelayPolicy about its datagrams. start_relay_server makes the threads, binds the
 * listeners and hands them to turn::Server together with the credential check and the port
 * allocator, which opens further sockets on the same threads. An arriving datagram passes the peer
 * check, on relayed sockets the media check, and last the bandwidth charge; a leaving one is
 * checked the same way but only counted. On the way down the server has to go before its threads,
 * whose loops end once their sockets are closed.
 */
#include "relay/relay_server.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "common/base64.h"
#include "relay/messages.h"

namespace brivane::relay {
namespace {


// Decimal digits with an optional leading "+"; anything else counts as 0.
uint64_t read_expiry(std::string_view text) {
    // from_chars takes no plus sign itself, so one is removed here; a second one makes the parse
    // fail.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow shows in ec and trailing characters in end: "12x" stops at the x and gives 0. The
    // caller treats 0 as long expired, so bad input is refused there without an error of its own.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
    return value;
}

// Every client's datagrams arrive at the listening sockets: room for a few
// milliseconds of a flood, so that a thread held up briefly loses nothing.
constexpr int listener_receive_buffer = 1 << 20;

// The most datagrams checked under one taking of the policy's locks.
constexpr size_t check_batch = 64;

turn::ByteView bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace

// No user list is kept: the password is recomputed from the username and the lease's secret, and
// the key made from it is what the client's message must match. The cheap refusals come before any
// hashing.
Result<turn::Key> LeaseAuthHandler::authenticate(const std::string& username, const std::string& realm,
                                                 const turn::Endpoint& source, uint64_t unix_seconds,
                                                 Clock::time_point now) const {
    if (!is_allowed_peer(*policy_, source.address(), now) || username.size() > max_username_bytes ||
        realm != relay_realm)
        return error(text::unauthorized_peer);

    // Exactly three fields are accepted, the last two not empty: in "1700000000:ab:cd" the colons
    // are at 10 and 13. Without a first colon the search stops at npos, since npos + 1 would wrap
    // to 0 and start over.
    const size_t first = username.find(':');
    const size_t second = first == std::string::npos ? first : username.find(':', first + 1);
    if (second == std::string::npos || username.find(':', second + 1) != std::string::npos ||
        second == first + 1 || second + 1 == username.size())
        return error(text::invalid_username);

    const uint64_t expiry = read_expiry(std::string_view(username).substr(0, first));
    // The first test has to stay first: it makes expiry the larger number, so the unsigned
    // subtraction cannot wrap. The second refuses credentials made out for too long a time.
    if (unix_seconds >= expiry || expiry - unix_seconds > max_credential_seconds)
        return error(text::expired_credentials);

    std::string secret;
    {
        // Held for the copy alone, so that a deadline change need not wait for the hashing. The
        // flag is read again because the peer check above took and released the lock on its own.
        std::shared_lock guard(policy_->lock);
        if (policy_->lock_poisoned) return error(text::policy_unavailable);
        secret = policy_->secret;
    }
    // The whole username is signed, so a client that alters the expiry in it no longer has the
    // matching password.
    const auto mac = turn::hmac_sha1(bytes_of(secret), bytes_of(username));
    const std::string password = base64_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
    return turn::long_term_key(username, realm, password);
}

// With relay set the connection belongs to an allocation: it lets only media through and gives
// back one allocation count when destroyed. RelayPortAllocator::allocate must have taken that
// count before.
RelayConn::RelayConn(std::shared_ptr<turn::PacketConn> socket, RelayPolicyPtr policy, bool relay)
    : socket_(std::move(socket)), policy_(std::move(policy)), relay_(relay) {}

RelayConn::~RelayConn() {
    if (relay_) policy_->allocations.fetch_sub(1);
}

Error RelayConn::receive_error(Error e) const { return closed_ ? error(text::relay_stopped) : std::move(e); }

Task<Result<turn::Datagram>> RelayConn::receive_from(std::span<std::uint8_t> buf) {
    // Closing the socket ends a receive that waits and refuses any later one,
    // so a wait never outlives close.
    for (;;) {
        if (closed_) co_return error(text::relay_closed);
        auto got = co_await socket_->receive_from(buf);
        if (!got) co_return receive_error(std::move(got).take_error());
        const std::span<const uint8_t> data(buf.data(), got->size);
        const auto now = Clock::now();
        // The charge comes last, so a datagram refused for its source or content uses up none of
        // the bandwidth. A refused one is simply overwritten by the next receive.
        if (!is_allowed_peer(*policy_, got->source.address(), now)) continue;
        if (relay_ && !is_media_packet(data)) continue;
        if (!admit_arrival(*policy_, got->size, now)) continue;
        co_return *got;
    }
}

// A drop reports data.size(), so the caller sees an ordinary send. The relayed count grows only by
// what the socket says it sent.
Result<std::size_t> RelayConn::send_to(turn::ByteView data, const turn::Endpoint& to) {
    // A refused datagram is dropped as the network would drop it.
    if (closed_ || !is_allowed_peer(*policy_, to.address()) || (relay_ && !is_media_packet(data)))
        return data.size();
    auto sent = socket_->send_to(data, to);
    if (sent) count_departure(*policy_, *sent);
    return sent;
}

Task<Result<std::size_t>> RelayConn::receive_batch(std::span<turn::Packet> packets) {
    // The arrays below hold check_batch entries, so a longer span is cut to fit them.
    packets = packets.first(std::min(packets.size(), check_batch));
    for (;;) {
        if (closed_) co_return error(text::relay_closed);
        auto got = co_await socket_->receive_batch(packets);
        if (!got) co_return receive_error(std::move(got).take_error());
        const size_t n = *got;
        std::array<IpAddress, check_batch> ips;
        std::array<uint64_t, check_batch> sizes{};
        std::array<bool, check_batch> pass{};
        for (size_t i = 0; i < n; ++i) {
            ips[i] = packets[i].source.address();
            sizes[i] = packets[i].size;
        }
        // Read after the wait, not before it: a lease that ran out while the socket was idle must
        // refuse what arrives now.
        const auto now = Clock::now();
        check_peers(*policy_, std::span(ips.data(), n), pass, now);
        if (relay_)
            for (size_t i = 0; i < n; ++i)
                pass[i] = pass[i] && is_media_packet(std::span(packets[i].buf.data(), packets[i].size));
        // Must follow the peer and media checks, because only entries still marked as passing are
        // charged.
        admit_arrivals(*policy_, std::span(sizes.data(), n), std::span(pass.data(), n), now);
        size_t kept = 0;
        // Moves the kept packets to the front in their order. With A refused and B and C passing,
        // the array goes from A B C to B A C to B C A, and kept is 2. Swapping leaves the refused
        // packets in the array for the next receive, and index i always gets one already looked
        // at, so pass stays in step.
        for (size_t i = 0; i < n; ++i)
            if (pass[i]) std::swap(packets[kept++], packets[i]);
        // With nothing kept it waits again, so a caller does not get an empty batch.
        if (kept != 0) co_return kept;
    }
}

void RelayConn::send_batch(std::span<const turn::Outgoing> out) {
    while (!out.empty() && !closed_) {
        // 150 datagrams go out as 64, 64 and 22. Each round takes a new clock reading and looks at
        // closed_ again, so a close or an expired lease stops the rest.
        const size_t n = std::min(out.size(), check_batch);
        std::array<IpAddress, check_batch> ips;
        std::array<bool, check_batch> pass{};
        for (size_t i = 0; i < n; ++i) ips[i] = out[i].to.address();
        check_peers(*policy_, std::span(ips.data(), n), pass, Clock::now());
        std::array<turn::Outgoing, check_batch> keep;
        size_t k = 0;
        uint64_t bytes = 0;
        for (size_t i = 0; i < n; ++i) {
            if (!pass[i] || (relay_ && !is_media_packet(out[i].data))) continue;
            keep[k++] = out[i];
            bytes += out[i].data.size();
        }
        socket_->send_batch(std::span(keep.data(), k));
        // Counts the bytes handed over, whereas send_to counts what the socket reports as sent.
        count_departure(*policy_, bytes);
        out = out.subspan(n);
    }
}

// Goes through receive_from, so the same checks and charges apply; only the sender's address is
// lost.
Task<Result<std::size_t>> RelayConn::receive(std::span<std::uint8_t> buf) {
    auto got = co_await receive_from(buf);
    if (!got) co_return std::move(got).take_error();
    co_return got->size;
}

Result<std::size_t> RelayConn::send(turn::ByteView) { return error(text::connected_disabled); }

Result<void> RelayConn::connect(const turn::Endpoint&) { return error(text::connected_disabled); }

Result<turn::Endpoint> RelayConn::local_address() const { return socket_->local_address(); }

std::optional<turn::Endpoint> RelayConn::remote_address() const { return std::nullopt; }

Result<void> RelayConn::close() {
    // Set before the socket closes, so that a receive ended by the close finds the flag and
    // reports the stop instead of the socket's error.
    closed_ = true;
    return socket_->close();
}

Result<turn::RelayedConn> RelayPortAllocator::allocate(bool ipv4, std::uint16_t requested_port) {
    if (!ipv4 || (requested_port != 0 && (requested_port < first_relay_port || requested_port > last_relay_port)))
        return error(text::relay_port_refused);
    // Adding first and comparing the old value lets just one of two racing threads have the last
    // place. From here until a RelayConn exists, each failing path must give the count back
    // itself.
    if (policy_->allocations.fetch_add(1) >= max_allocations) {
        policy_->allocations.fetch_sub(1);
        return error(text::allocation_quota);
    }
    // A requested port makes the range that one port; 0 tries the range from its lower end and
    // takes the first that binds.
    const uint16_t first = requested_port ? requested_port : first_relay_port;
    const uint16_t last = requested_port ? requested_port : last_relay_port;
    // Spreads allocations over the threads in turn; with 4 executors the fifth allocation is back
    // on the first.
    const auto& ex = executors_[next_.fetch_add(1, std::memory_order_relaxed) % executors_.size()];
    // Wider than the port type, so that the loop would still end if last were 65535.
    for (uint32_t port = first; port <= last; ++port) {
        auto socket = turn::UdpConn::bind(ex, turn::Endpoint(asio::ip::address_v4::any(), uint16_t(port)));
        if (!socket) continue;
        if (one_thread_) (*socket)->set_one_thread();
        // From here the connection owns the allocation count.
        auto conn = std::make_shared<RelayConn>(std::move(*socket), policy_, true);
        // The socket is bound to the wildcard address, which a peer cannot send to, so the relay
        // address is given out with the port.
        return turn::RelayedConn{std::move(conn), turn::Endpoint(relay_address_, uint16_t(port))};
    }
    policy_->allocations.fetch_sub(1);
    return error(text::no_relay_port);
}

RelayThreads::RelayThreads(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        // One thread per loop: asio may then skip its own locking.
        contexts_.push_back(std::make_unique<asio::io_context>(1));
        // Without a guard, run() would return at once on a loop that has no work yet.
        guards_.push_back(asio::make_work_guard(*contexts_.back()));
    }
    for (unsigned i = 0; i < count; ++i) {
        threads_.emplace_back([io = contexts_[i].get(), i] {
            const std::string name = "brivane-relay-" + std::to_string(i);
            pthread_setname_np(pthread_self(), name.c_str());
            io->run();
        });
    }
}

// The sockets on these loops must be closed first: one still waiting for data keeps run() from
// returning, and the join would not end. It must also not run on one of the pool's own threads.
RelayThreads::~RelayThreads() {
    // No stop(): the loops of a closed server end by themselves, and letting
    // them means no task is left half-run to be destroyed with another
    // thread's context.
    for (auto& g : guards_) g.reset();
    for (auto& t : threads_) t.join();
}

std::vector<asio::any_io_executor> RelayThreads::executors() const {
    std::vector<asio::any_io_executor> out;
    for (const auto& io : contexts_) out.push_back(io->get_executor());
    return out;
}

bool RelayThreads::runs_here() const {
    return std::any_of(threads_.begin(), threads_.end(),
                       [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
}

RelayServer::~RelayServer() {
    // Dropping the server closes it; the threads then finish what is queued.
    server_.reset();
    // Otherwise threads_ is destroyed as a member after this body, and the caller waits there
    // until the loops are done.
    if (threads_ && threads_->runs_here()) {
        // The last handle went on one of its own threads, which cannot join
        // itself: another thread stops them.
        std::thread([t = std::move(threads_)]() mutable { t.reset(); }).detach();
    }
}

namespace {

unsigned thread_count(const RelayServerOptions& options) {
    // A given count is capped at 16. By default it is half the cores, from 1 to 4: 6 cores give 3
    // threads and 32 give 4, and an unknown count, reported as 0, gives 1.
    if (options.threads != 0) return std::min(options.threads, 16u);
    return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
}

// The listening sockets, one per thread. Several share the port through
// SO_REUSEPORT; a plain socket bound first proves the port free, so that a
// second server can never join the first one's sockets. Where sockets cannot
// share a port, the one listener serves every thread's allocations.
Result<std::vector<std::shared_ptr<turn::UdpConn>>> bind_listeners(const std::vector<asio::any_io_executor>& pool,
                                                                   uint16_t port) {
    std::vector<std::shared_ptr<turn::UdpConn>> out;
    const asio::ip::address any = asio::ip::address_v4::any();
    auto probe = turn::UdpConn::bind(pool[0], turn::Endpoint(any, port));
    if (!probe) return error(text::turn_port_unavailable);
    auto bound = (*probe)->local_address();
    if (!bound) return error(text::turn_port_unavailable);
    if (pool.size() == 1 || !turn::UdpConn::port_sharing) {
        (void)(*probe)->set_receive_buffer(listener_receive_buffer);
        (*probe)->set_one_thread();
        out.push_back(std::move(*probe));
        return out;
    }
    (void)(*probe)->close();
    // The probe is closed by now, since a plain socket would keep the sharing ones off the port.
    // They bind the number it was given, so a port of 0 still ends as one port common to them.
    for (const auto& ex : pool) {
        auto socket = turn::UdpConn::bind(ex, turn::Endpoint(any, bound->port()), true);
        if (!socket) return error(text::turn_port_unavailable);
        (void)(*socket)->set_receive_buffer(listener_receive_buffer);
        (*socket)->set_one_thread();
        out.push_back(std::move(*socket));
    }
    return out;
}

}  // namespace

Result<RelayServerPtr> start_relay_server(const asio::any_io_executor&, uint16_t port, IpAddress relay_address,
                                          RelayPolicyPtr policy, RelayServerOptions options) {
    // Declared before the sockets, so that on an early return those are destroyed first and the
    // threads can then finish.
    auto threads = std::make_unique<RelayThreads>(thread_count(options));
    const auto pool = threads->executors();
    auto sockets = bind_listeners(pool, port);
    if (!sockets) return std::move(sockets).take_error();
    // Read back from the socket because port may be 0, in which case the system chose the number.
    auto bound = sockets->front()->local_address();
    if (!bound) return error(text::turn_port_unavailable);

    turn::ServerConfig config;
    config.realm = std::string(relay_realm);
    auto allocator = std::make_shared<RelayPortAllocator>(pool, policy, relay_address, true);
    // The listeners share one allocator, and so one quota and one rotation over the threads. They
    // are made with relay false: they carry the TURN protocol itself, which the media check would
    // partly drop.
    for (auto& socket : *sockets)
        config.listeners.push_back(
            turn::Listener{std::make_shared<RelayConn>(std::move(socket), policy, false), allocator});
    config.auth = LeaseAuthHandler(policy);
    config.channel_bind_lifetime = std::chrono::seconds(600);
    auto server = turn::Server::create(pool[0], std::move(config));
    if (!server) return error(text::turn_start_failed);
    // The threads move into the server object, which keeps them alive as long as its sockets need
    // them.
    return std::make_shared<RelayServer>(std::move(*server), bound->port(), std::move(threads));
}

}  // namespace brivane::relay
