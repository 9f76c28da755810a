// The Allocate request and where its relay connection comes from.
#include "platform/crypto/crypto.h"
#include "turn/server_impl.h"

namespace brivane::turn {
namespace {

using namespace std::chrono_literals;

// Added to the monotonic clock when the second port of a pair is stored, so changes to the wall
// clock do not move its deadline.
constexpr auto reservation_lifetime = 30s;
// Bounds the search below: an attempt puts aside at most one unfit port, so one request holds no
// more than eight of them at a time.
constexpr int even_port_attempts = 8;
constexpr std::uint8_t udp_protocol = 17;

// The allocator's refusal as an error response: 440 when IPv6 was wanted.
Server::Impl::RelayError refusal(bool ipv4, std::string text) {
    return {ipv4 ? ErrorCode::insufficient_capacity : ErrorCode::address_family_not_supported, std::move(text)};
}

}  // namespace

// From a reservation, or from the allocator (with an even port, and the next
// one reserved, when asked). Errors: code and reason phrase.
std::variant<Server::Impl::Obtained, Server::Impl::RelayError> Server::Impl::obtain_relay(std::size_t listener,
                                                                                         const Message& req,
                                                                                         bool ipv4) {
    if (const Attribute* token = req.find(attr::reservation_token)) {
        // Lookup, move and erase happen under one lock, so two requests bearing the same token
        // cannot both get the connection: the second finds no entry and is answered 508.
        std::lock_guard lock(mu);
        auto it = reservations.find(token->value);
        if (it == reservations.end()) return RelayError{ErrorCode::insufficient_capacity, {}};
        Obtained got{std::move(it->second.relay), {}};
        reservations.erase(it);
        return got;
    }
    auto& allocator = *cfg.listeners[listener].allocator;
    // The top bit of the attribute's first byte asks for the following port as well: 0x80 reserves
    // it, 0x00 wants an even port alone. An empty value counts as 0x00.
    if (const Attribute* even = req.find(attr::even_port))
        return obtain_even_port(allocator, ipv4, !even->value.empty() && (even->value[0] & 0x80) != 0);
    auto r = allocator.allocate(ipv4, 0);
    if (!r) return refusal(ipv4, r.error());
    return Obtained{std::move(*r), {}};
}

std::variant<Server::Impl::Obtained, Server::Impl::RelayError> Server::Impl::obtain_even_port(
    RelayAllocator& allocator, bool ipv4, bool reserve_next) {
    // Ports that did not fit stay held until the search ends, so that the
    // allocator offers a different one each time.
    std::vector<RelayedConn> unfit;
    // The allocator cannot be asked for just any even port, so this draws ports and keeps the
    // first that fits. With reserve_next, drawing 49160 leads to a request for 49161; if that is
    // refused, 49160 is put aside and the search goes on.
    std::optional<Obtained> found;
    std::string last_error;
    for (int attempt = 0; attempt < even_port_attempts && !found; ++attempt) {
        auto r = allocator.allocate(ipv4, 0);
        if (!r) {
            // Only a refusal of a freely chosen port ends the search, since further draws would
            // probably fare no better. A refused neighbour leaves last_error empty and costs one
            // attempt.
            last_error = r.error();
            break;
        }
        std::uint16_t port = r->relayed.port();
        if (port % 2 != 0 || (reserve_next && port == 65535)) {
            unfit.push_back(std::move(*r));
            continue;
        }
        if (!reserve_next) {
            found = Obtained{std::move(*r), {}};
            break;
        }
        auto next = allocator.allocate(ipv4, static_cast<std::uint16_t>(port + 1));
        if (!next) {
            unfit.push_back(std::move(*r));
            continue;
        }
        Bytes token(8);
        if (!crypto::random_bytes(token)) {
            (void)next->conn->close();
            // Without a token the client could never claim the neighbour, so both ports are given
            // up: the neighbour at once, this one with the other unfit ports below.
            unfit.push_back(std::move(*r));
            break;
        }
        {
            // The lock covers the insertion alone; the allocator calls above run without it, so a
            // slow allocator does not hold up other users of mu.
            std::lock_guard lock(mu);
            reservations[token] = detail::Reservation{std::move(*next), Clock::now() + reservation_lifetime};
        }
        found = Obtained{std::move(*r), token};
    }
    // Runs on success and failure alike. The ports put aside are owned by nobody else here, and
    // closing them is what returns them.
    for (auto& u : unfit) (void)u.conn->close();
    if (found) return std::move(*found);
    if (!last_error.empty())
        return refusal(ipv4, last_error);
    return RelayError{ErrorCode::insufficient_capacity, {}};
}

// The transport, token and family attributes of an Allocate: whether an IPv4
// relay address is wanted; on failure the error has been sent.
std::optional<bool> Server::Impl::allocate_family(std::size_t listener, const Message& req, const Endpoint& source,
                                                  const detail::Authenticated& auth) const {
    auto refuse = [&](ErrorCode code) -> std::optional<bool> {
        reply_error(listener, source, req, code, &auth.key);
        return std::nullopt;
    };
    auto transport = req.get_u32(attr::requested_transport);
    if (!transport) return refuse(ErrorCode::bad_request);
    // The protocol number is the top byte of the 32-bit value, the lower three being ignored:
    // 0x11000000 >> 24 is 17, UDP.
    if ((*transport >> 24) != udp_protocol) return refuse(ErrorCode::unsupported_transport);
    // A token already names a finished relay connection, so it cannot be combined with wishes
    // about its port or address family.
    if (req.has(attr::reservation_token) && (req.has(attr::even_port) || req.has(attr::requested_address_family)))
        return refuse(ErrorCode::bad_request);
    if (const Attribute* even = req.find(attr::even_port); even && even->value.size() != 1)
        return refuse(ErrorCode::bad_request);
    const Attribute* family = req.find(attr::requested_address_family);
    if (!family) return true;
    if (family->value.size() != 4) return refuse(ErrorCode::bad_request);
    // The family is the first of four bytes: 0x01 for IPv4, 0x02 for IPv6. The false returned here
    // is a valid answer, distinct from the nullopt of a refusal, so callers must test the optional
    // before its value.
    if (family->value[0] == 0x02) return false;
    if (family->value[0] != 0x01) return refuse(ErrorCode::address_family_not_supported);
    return true;
}

// The allocation of this 5-tuple, if any, and how many the user has.
Server::Impl::AllocationPtr Server::Impl::allocation_of(std::size_t listener, const Endpoint& source,
                                                        const std::string& username, std::size_t& of_user) const {
    // One lock spans the count and the lookup, so both describe the same moment. The count is
    // added to of_user, which the caller must have set to zero, and it walks every allocation on
    // all listeners.
    std::lock_guard lock(mu);
    for (const auto& [k, a] : allocations)
        if (a->username == username) ++of_user;
    auto it = allocations.find(detail::TupleKey{listener, source});
    return it == allocations.end() ? nullptr : it->second;
}

// Checks run from cheap to costly: the 5-tuple, the attributes and the quota are settled before a
// port is taken. The response is then built and stored, the allocation is published under the
// lock, and only after that do its relay loop and the answer to the client start.
void Server::Impl::on_allocate(std::size_t listener, const Message& req, const Endpoint& source,
                               const detail::Authenticated& auth) {
    std::size_t user_allocations = 0;
    AllocationPtr existing = allocation_of(listener, source, auth.username, user_allocations);
    // A retransmission gets the first answer again.
    if (existing && existing->allocate_tid == req.transaction_id)
        return send(listener, source, existing->allocate_response);
    if (existing) return reply_error(listener, source, req, ErrorCode::allocation_mismatch, &auth.key);
    auto ipv4 = allocate_family(listener, req, source, auth);
    if (!ipv4) return;
    if (cfg.max_allocations_per_user != 0 && user_allocations >= cfg.max_allocations_per_user)
        return reply_error(listener, source, req, ErrorCode::allocation_quota_reached, &auth.key);

    auto obtained = obtain_relay(listener, req, *ipv4);
    if (auto* err = std::get_if<RelayError>(&obtained))
        return reply_error(listener, source, req, err->code, &auth.key, err->reason);
    auto& got = std::get<Obtained>(obtained);
    if (!got.relay.conn) return reply_error(listener, source, req, ErrorCode::server_error, &auth.key);

    // One value feeds both the expiry kept here and the lifetime told to the client, so the two
    // agree.
    const auto lifetime = requested_lifetime(req);
    auto a = std::make_shared<Allocation>(listener, source, auth.username, got.relay, req.transaction_id,
                                          Clock::now() + lifetime);
    Message reply = Message::response_to(req, Class::success);
    reply.add_xor_address(attr::xor_relayed_address, a->relayed);
    reply.add_u32(attr::lifetime, detail::seconds_of(lifetime));
    if (!got.reservation_token.empty()) reply.add(attr::reservation_token, got.reservation_token);
    reply.add_xor_address(attr::xor_mapped_address, source);
    // Must be complete before the allocation enters the map: from then on a retransmission on
    // another thread may read it without a lock.
    a->allocate_response = finish_reply(reply, &auth.key);

    bool inserted = false;
    {
        std::lock_guard lock(mu);
        // Tested under the same lock as the insertion, so the allocation is not added once closing
        // has been seen here.
        if (!is_closing()) {
            allocations[detail::TupleKey{listener, source}] = a;
            // Counted here, so that a close from now on waits for its loop.
            ++tasks;
            inserted = true;
        }
    }
    // The server closed while the allocator ran.
    if (!inserted) return (void)a->relay->close();
    // Started before the answer goes out, so the relay side is already being served when the
    // client learns its address.
    start_relay_loop(a);
    send(listener, source, a->allocate_response);
}

}  // namespace brivane::turn
