// Replies, authentication and the requests on an existing allocation.
#include <algorithm>

#include "turn/server_impl.h"

namespace brivane::turn {
namespace {

bool same_family(const asio::ip::address& a, const asio::ip::address& b) { return a.is_v4() == b.is_v4(); }

std::vector<std::uint16_t> unknown_attributes(const Message& msg) {
    static constexpr std::uint16_t known[] = {
        attr::mapped_address, attr::username, attr::message_integrity, attr::error_code,
        attr::unknown_attributes, attr::channel_number, attr::lifetime, attr::xor_peer_address,
        attr::data, attr::realm, attr::nonce, attr::xor_relayed_address,
        attr::requested_address_family, attr::even_port, attr::requested_transport,
        attr::message_integrity_sha256, attr::password_algorithm, attr::userhash,
        attr::xor_mapped_address, attr::reservation_token, attr::priority, attr::use_candidate,
        attr::dont_fragment};
    std::vector<std::uint16_t> out;
    for (const auto& a : msg.attributes) {
        if (!attr::comprehension_required(a.type)) continue;
        bool is_known = std::find(std::begin(known), std::end(known), a.type) != std::end(known);
        // We cannot set DF on relayed datagrams, so an Allocate asking for it
        // is told the attribute is not understood.
        if (a.type == attr::dont_fragment && msg.method == Method::allocate && msg.cls == Class::request)
            is_known = false;
        if (!is_known && std::find(out.begin(), out.end(), a.type) == out.end()) out.push_back(a.type);
    }
    return out;
}

}  // namespace

void Server::Impl::send(std::size_t listener, const Endpoint& to, ByteView bytes) const {
    (void)cfg.listeners[listener].conn->send_to(bytes, to);
}

Bytes Server::Impl::finish_reply(Message& reply, const Key* key) const {
    if (!cfg.software.empty()) reply.add_string(attr::software, cfg.software);
    return encode(reply, key, true);
}

void Server::Impl::reply_error(std::size_t listener, const Endpoint& to, const Message& req, ErrorCode code,
                               const Key* key, std::string_view reason) const {
    Message reply = Message::response_to(req, Class::error);
    reply.add_error(static_cast<std::uint16_t>(code), reason.empty() ? reason_phrase(code) : reason);
    send(listener, to, finish_reply(reply, key));
}

// 401 and 438 carry the realm and a fresh nonce for the next try.
void Server::Impl::challenge(std::size_t listener, const Endpoint& to, const Message& req, ErrorCode code,
                             std::string_view reason) const {
    Message reply = Message::response_to(req, Class::error);
    reply.add_error(static_cast<std::uint16_t>(code), reason.empty() ? reason_phrase(code) : reason);
    reply.add_string(attr::realm, cfg.realm);
    reply.add_string(attr::nonce, nonces.make(to));
    send(listener, to, finish_reply(reply, nullptr));
}

void Server::Impl::reply_unknown(std::size_t listener, const Endpoint& to, const Message& req,
                                 const std::vector<std::uint16_t>& unknown, const Key* key) const {
    Message reply = Message::response_to(req, Class::error);
    reply.add_error(static_cast<std::uint16_t>(ErrorCode::unknown_attribute),
                    reason_phrase(ErrorCode::unknown_attribute));
    Bytes list;
    for (auto t : unknown) {
        list.push_back(static_cast<std::uint8_t>(t >> 8));
        list.push_back(static_cast<std::uint8_t>(t));
    }
    reply.add(attr::unknown_attributes, list);
    send(listener, to, finish_reply(reply, key));
}

void Server::Impl::on_stun(std::size_t listener, ByteView data, const Endpoint& source) {
    auto msg = decode(data);
    if (!msg) return;
    if (msg->has(attr::fingerprint) && !check_fingerprint(data, *msg)) return;
    if (msg->cls == Class::request)
        on_request(listener, data, *msg, source);
    else if (msg->cls == Class::indication && msg->method == Method::send)
        on_send_indication(listener, *msg, source);
}

void Server::Impl::on_request(std::size_t listener, ByteView raw, const Message& req, const Endpoint& source) {
    switch (req.method) {
    case Method::binding: {
        auto unknown = unknown_attributes(req);
        if (!unknown.empty()) return reply_unknown(listener, source, req, unknown, nullptr);
        Message reply = Message::response_to(req, Class::success);
        reply.add_xor_address(attr::xor_mapped_address, source);
        send(listener, source, finish_reply(reply, nullptr));
        return;
    }
    case Method::allocate:
    case Method::refresh:
    case Method::create_permission:
    case Method::channel_bind: break;
    default: return reply_error(listener, source, req, ErrorCode::bad_request);
    }

    auto auth = authenticate(listener, raw, req, source);
    if (!auth) return;
    auto unknown = unknown_attributes(req);
    if (!unknown.empty()) return reply_unknown(listener, source, req, unknown, &auth->key);

    switch (req.method) {
    case Method::allocate: return on_allocate(listener, req, source, *auth);
    case Method::refresh: return on_refresh(listener, req, source, *auth);
    case Method::create_permission: return on_create_permission(listener, req, source, *auth);
    case Method::channel_bind: return on_channel_bind(listener, req, source, *auth);
    default: return;
    }
}

// The long-term credential mechanism. On failure the error response has been
// sent and nothing is returned.
std::optional<detail::Authenticated> Server::Impl::authenticate(std::size_t listener, ByteView raw,
                                                                const Message& req, const Endpoint& source) const {
    if (!req.has(attr::message_integrity)) {
        challenge(listener, source, req, ErrorCode::unauthorized);
        return std::nullopt;
    }
    auto username = req.get_string(attr::username);
    auto realm = req.get_string(attr::realm);
    auto nonce = req.get_string(attr::nonce);
    if (!username || !realm || !nonce) {
        reply_error(listener, source, req, ErrorCode::bad_request);
        return std::nullopt;
    }
    if (!nonces.valid(*nonce, source)) {
        challenge(listener, source, req, ErrorCode::stale_nonce);
        return std::nullopt;
    }
    auto key = cfg.auth(*username, *realm, source);
    if (!key) {
        challenge(listener, source, req, ErrorCode::unauthorized, key.error());
        return std::nullopt;
    }
    if (!check_integrity(raw, req, *key)) {
        challenge(listener, source, req, ErrorCode::unauthorized);
        return std::nullopt;
    }
    return detail::Authenticated{std::move(*username), *key};
}

// The allocation of this 5-tuple if it belongs to the authenticated user;
// otherwise the error has been sent.
Server::Impl::AllocationPtr Server::Impl::owned_allocation(std::size_t listener, const Message& req,
                                                           const Endpoint& source,
                                                           const detail::Authenticated& auth) {
    auto a = allocation_of(listener, source);
    if (!a) {
        reply_error(listener, source, req, ErrorCode::allocation_mismatch, &auth.key);
        return nullptr;
    }
    if (a->username != auth.username) {
        reply_error(listener, source, req, ErrorCode::wrong_credentials, &auth.key);
        return nullptr;
    }
    return a;
}

Server::Impl::Clock::duration Server::Impl::requested_lifetime(const Message& req) const {
    auto asked = req.get_u32(attr::lifetime);
    if (!asked) return cfg.default_allocation_lifetime;
    std::chrono::seconds want(std::min<std::int64_t>(*asked, cfg.max_allocation_lifetime.count()));
    return want > cfg.default_allocation_lifetime ? want : cfg.default_allocation_lifetime;
}

void Server::Impl::on_refresh(std::size_t listener, const Message& req, const Endpoint& source,
                              const detail::Authenticated& auth) {
    auto a = owned_allocation(listener, req, source, auth);
    if (!a) return;
    if (const Attribute* family = req.find(attr::requested_address_family)) {
        bool want_v4 = !family->value.empty() && family->value[0] == 0x01;
        if (want_v4 != a->relayed.address().is_v4())
            return reply_error(listener, source, req, ErrorCode::peer_address_family_mismatch, &auth.key);
    }
    auto asked = req.get_u32(attr::lifetime);
    Clock::duration lifetime{0};
    if (asked && *asked == 0) {
        end_allocation(a);
    } else {
        lifetime = requested_lifetime(req);
        a->refresh(Clock::now() + lifetime);
    }
    Message reply = Message::response_to(req, Class::success);
    reply.add_u32(attr::lifetime, detail::seconds_of(lifetime));
    send(listener, source, finish_reply(reply, &auth.key));
}

// Reads the peer addresses of a CreatePermission or ChannelBind and checks
// them; on failure the error has been sent.
std::optional<std::vector<Endpoint>> Server::Impl::checked_peers(std::size_t listener, const Message& req,
                                                                 const Endpoint& source,
                                                                 const detail::Authenticated& auth,
                                                                 const Allocation& a) const {
    auto peers = req.get_xor_addresses(attr::xor_peer_address);
    if (!peers || peers->empty()) {
        reply_error(listener, source, req, ErrorCode::bad_request, &auth.key);
        return std::nullopt;
    }
    for (const auto& p : *peers) {
        if (!same_family(p.address(), a.relayed.address())) {
            reply_error(listener, source, req, ErrorCode::peer_address_family_mismatch, &auth.key);
            return std::nullopt;
        }
        if (cfg.permit_peer && !cfg.permit_peer(p.address())) {
            reply_error(listener, source, req, ErrorCode::forbidden, &auth.key);
            return std::nullopt;
        }
    }
    return std::move(*peers);
}

void Server::Impl::on_create_permission(std::size_t listener, const Message& req, const Endpoint& source,
                                        const detail::Authenticated& auth) {
    auto a = owned_allocation(listener, req, source, auth);
    if (!a) return;
    auto peers = checked_peers(listener, req, source, auth, *a);
    if (!peers) return;
    a->permit(*peers, Clock::now() + cfg.permission_lifetime);
    Message reply = Message::response_to(req, Class::success);
    send(listener, source, finish_reply(reply, &auth.key));
}

void Server::Impl::on_channel_bind(std::size_t listener, const Message& req, const Endpoint& source,
                                   const detail::Authenticated& auth) {
    auto a = owned_allocation(listener, req, source, auth);
    if (!a) return;
    auto number = req.get_u32(attr::channel_number);
    if (!number || !valid_channel(static_cast<std::uint16_t>(*number >> 16)))
        return reply_error(listener, source, req, ErrorCode::bad_request, &auth.key);
    auto channel = static_cast<std::uint16_t>(*number >> 16);
    auto peers = checked_peers(listener, req, source, auth, *a);
    if (!peers) return;
    if (peers->size() != 1) return reply_error(listener, source, req, ErrorCode::bad_request, &auth.key);
    const auto now = Clock::now();
    if (!a->bind_channel(channel, peers->front(), now, now + cfg.channel_bind_lifetime, now + cfg.permission_lifetime))
        return reply_error(listener, source, req, ErrorCode::bad_request, &auth.key);
    Message reply = Message::response_to(req, Class::success);
    send(listener, source, finish_reply(reply, &auth.key));
}

}  // namespace brivane::turn
