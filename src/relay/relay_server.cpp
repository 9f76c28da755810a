#include "relay/relay_server.h"

#include <charconv>

#include "common/base64.h"
#include "relay/messages.h"

namespace brivane::relay {
namespace {

Error fail(std::string_view message) { return error(std::string(message)); }

// Decimal digits with an optional leading "+"; anything else counts as 0.
uint64_t read_expiry(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
    return value;
}

turn::ByteView bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace

Result<turn::Key> LeaseAuthHandler::authenticate(const std::string& username, const std::string& realm,
                                                 const turn::Endpoint& source, uint64_t unix_seconds,
                                                 Clock::time_point now) const {
    if (!is_allowed_peer(*policy_, source.address(), now) || username.size() > max_username_bytes ||
        realm != relay_realm)
        return fail(text::unauthorized_peer);

    const size_t first = username.find(':');
    const size_t second = first == std::string::npos ? first : username.find(':', first + 1);
    if (second == std::string::npos || username.find(':', second + 1) != std::string::npos ||
        second == first + 1 || second + 1 == username.size())
        return fail(text::invalid_username);

    const uint64_t expiry = read_expiry(std::string_view(username).substr(0, first));
    if (unix_seconds >= expiry || expiry - unix_seconds > max_credential_seconds)
        return fail(text::expired_credentials);

    std::string secret;
    {
        std::shared_lock guard(policy_->lock);
        if (policy_->lock_poisoned) return fail(text::policy_unavailable);
        secret = policy_->secret;
    }
    const auto mac = turn::hmac_sha1(bytes_of(secret), bytes_of(username));
    const std::string password = base64_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
    return turn::long_term_key(username, realm, password);
}

RelayConn::RelayConn(std::shared_ptr<turn::UdpConn> socket, RelayPolicyPtr policy, bool relay)
    : socket_(std::move(socket)), policy_(std::move(policy)), relay_(relay) {}

RelayConn::~RelayConn() {
    if (relay_) policy_->allocations.fetch_sub(1);
}

Task<Result<turn::Datagram>> RelayConn::receive_from(std::span<std::uint8_t> buf) {
    // Closing the socket ends a receive that waits and refuses any later one,
    // so a wait never outlives close.
    for (;;) {
        if (closed_) co_return fail(text::relay_closed);
        auto got = co_await socket_->receive_from(buf);
        if (!got) {
            if (closed_) co_return fail(text::relay_stopped);
            co_return std::move(got).take_error();
        }
        const std::span<const uint8_t> data(buf.data(), got->size);
        const auto now = Clock::now();
        if (!is_allowed_peer(*policy_, got->source.address(), now)) continue;
        if (relay_ && !is_media_packet(data)) continue;
        if (!admit_arrival(*policy_, got->size, now)) continue;
        co_return *got;
    }
}

Result<std::size_t> RelayConn::send_to(turn::ByteView data, const turn::Endpoint& to) {
    // A refused datagram is dropped as the network would drop it.
    if (closed_ || !is_allowed_peer(*policy_, to.address()) || (relay_ && !is_media_packet(data)))
        return data.size();
    auto sent = socket_->send_to(data, to);
    if (sent) count_departure(*policy_, *sent);
    return sent;
}

Task<Result<std::size_t>> RelayConn::receive(std::span<std::uint8_t> buf) {
    auto got = co_await receive_from(buf);
    if (!got) co_return std::move(got).take_error();
    co_return got->size;
}

Result<std::size_t> RelayConn::send(turn::ByteView) { return fail(text::connected_disabled); }

Result<void> RelayConn::connect(const turn::Endpoint&) { return fail(text::connected_disabled); }

Result<turn::Endpoint> RelayConn::local_address() const { return socket_->local_address(); }

std::optional<turn::Endpoint> RelayConn::remote_address() const { return std::nullopt; }

Result<void> RelayConn::close() {
    closed_ = true;
    return socket_->close();
}

Result<turn::RelayedConn> RelayPortAllocator::allocate(bool ipv4, std::uint16_t requested_port) {
    if (!ipv4 || (requested_port != 0 && (requested_port < first_relay_port || requested_port > last_relay_port)))
        return fail(text::relay_port_refused);
    if (policy_->allocations.fetch_add(1) >= max_allocations) {
        policy_->allocations.fetch_sub(1);
        return fail(text::allocation_quota);
    }
    const uint16_t first = requested_port ? requested_port : first_relay_port;
    const uint16_t last = requested_port ? requested_port : last_relay_port;
    for (uint32_t port = first; port <= last; ++port) {
        auto socket = turn::UdpConn::bind(ex_, turn::Endpoint(asio::ip::address_v4::any(), uint16_t(port)));
        if (!socket) continue;
        // From here the connection owns the allocation count.
        auto conn = std::make_shared<RelayConn>(std::move(*socket), policy_, true);
        return turn::RelayedConn{std::move(conn), turn::Endpoint(relay_address_, uint16_t(port))};
    }
    policy_->allocations.fetch_sub(1);
    return fail(text::no_relay_port);
}

Result<RelayServerPtr> start_relay_server(const asio::any_io_executor& ex, uint16_t port, IpAddress relay_address,
                                          RelayPolicyPtr policy) {
    auto socket = turn::UdpConn::bind(ex, turn::Endpoint(asio::ip::address_v4::any(), port));
    if (!socket) return fail(text::turn_port_unavailable);
    auto bound = (*socket)->local_address();
    if (!bound) return fail(text::turn_port_unavailable);

    turn::ServerConfig config;
    config.realm = std::string(relay_realm);
    config.listeners.push_back(turn::Listener{std::make_shared<RelayConn>(std::move(*socket), policy, false),
                                              std::make_shared<RelayPortAllocator>(ex, policy, relay_address)});
    config.auth = LeaseAuthHandler(policy);
    config.channel_bind_lifetime = std::chrono::seconds(600);
    auto server = turn::Server::create(ex, std::move(config));
    if (!server) return fail(text::turn_start_failed);
    return std::make_shared<RelayServer>(std::move(*server), bound->port());
}

}  // namespace brivane::relay
