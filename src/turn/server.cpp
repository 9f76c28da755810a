#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <variant>

#include "turn/signal.h"
#include "turn/turn.h"

namespace brivane::turn {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t receive_buffer_size = 65536;
constexpr auto retry_pause = 100ms;
constexpr auto reservation_lifetime = 30s;
constexpr int even_port_attempts = 8;
constexpr std::uint8_t udp_protocol = 17;

struct TupleKey {
    std::size_t listener;
    Endpoint client;
    bool operator<(const TupleKey& o) const {
        if (listener != o.listener) return listener < o.listener;
        return client < o.client;
    }
};

struct Channel {
    Endpoint peer;
    Clock::time_point expires;
};

struct Allocation {
    std::size_t listener = 0;
    Endpoint client;
    std::string username;
    std::shared_ptr<PacketConn> relay;
    Endpoint relayed;
    Clock::time_point expires;
    std::map<asio::ip::address, Clock::time_point> permissions;
    std::map<std::uint16_t, Channel> channels;
    TransactionId allocate_tid{};
    Bytes allocate_response;
    bool ended = false;
};

struct Reservation {
    RelayedConn relay;
    Clock::time_point expires;
};

// What one request produced: the reply and whatever needs doing after the
// state lock is released.
struct Authenticated {
    std::string username;
    Key key;
};

bool same_family(const asio::ip::address& a, const asio::ip::address& b) { return a.is_v4() == b.is_v4(); }

std::string to_hex(ByteView b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

std::uint32_t seconds_of(Clock::duration d) {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    return s <= 0 ? 0 : static_cast<std::uint32_t>(s);
}

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Impl> {
    asio::any_io_executor ex;
    asio::strand<asio::any_io_executor> sweep_strand;
    asio::steady_timer sweep_timer;
    ServerConfig cfg;
    std::array<std::uint8_t, 32> nonce_key{};

    mutable std::mutex mu;
    bool closing = false;
    std::size_t tasks = 0;
    std::map<TupleKey, std::shared_ptr<Allocation>> allocations;
    std::map<Bytes, Reservation> reservations;
    detail::Signal done;

    Impl(const asio::any_io_executor& e, ServerConfig c)
        : ex(e), sweep_strand(asio::make_strand(e)), sweep_timer(sweep_strand), cfg(std::move(c)) {}

    // ---- tasks and shutdown -------------------------------------------------

    template <class Make>
    void spawn(const asio::any_io_executor& on, Make make) {
        {
            std::lock_guard lock(mu);
            ++tasks;
        }
        spawn_counted(on, std::move(make));
    }

    // For a task already counted in `tasks` under the lock.
    template <class Make>
    void spawn_counted(const asio::any_io_executor& on, Make make) {
        asio::co_spawn(on, make(), [self = shared_from_this()](std::exception_ptr) { self->task_ended(); });
    }

    void task_ended() {
        bool finished;
        {
            std::lock_guard lock(mu);
            --tasks;
            finished = closing && tasks == 0;
        }
        if (finished) done.fire();
    }

    bool is_closing() const {
        std::lock_guard lock(mu);
        return closing;
    }

    void shutdown() {
        std::vector<std::shared_ptr<Allocation>> ended;
        std::vector<std::shared_ptr<PacketConn>> conns;
        bool finished;
        {
            std::lock_guard lock(mu);
            if (closing) return;
            closing = true;
            for (auto& [key, a] : allocations) {
                a->ended = true;
                ended.push_back(a);
            }
            allocations.clear();
            for (auto& [token, r] : reservations) conns.push_back(r.relay.conn);
            reservations.clear();
            finished = tasks == 0;
        }
        for (auto& l : cfg.listeners) (void)l.conn->close();
        for (auto& c : conns) (void)c->close();
        finish(ended);
        asio::post(sweep_strand, [self = shared_from_this()] { self->sweep_timer.cancel(); });
        if (finished) done.fire();
    }

    // Closes the relay connections of allocations already taken out of the
    // table, outside the lock, and tells the caller.
    void finish(const std::vector<std::shared_ptr<Allocation>>& ended) {
        for (const auto& a : ended) {
            (void)a->relay->close();
            if (cfg.on_allocation_closed) cfg.on_allocation_closed(AllocationInfo{a->client, a->relayed, a->username});
        }
    }

    // ---- nonces -------------------------------------------------------------

    // A nonce carries its own expiry and a MAC over it and the client's
    // address, so the server keeps no table of them.
    Bytes nonce_mac(std::uint64_t expiry_ms, const Endpoint& client) const {
        Bytes data(8);
        for (int i = 0; i < 8; ++i) data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(expiry_ms >> (56 - 8 * i));
        auto addr = client.address();
        if (addr.is_v4()) {
            auto b = addr.to_v4().to_bytes();
            data.insert(data.end(), b.begin(), b.end());
        } else {
            auto b = addr.to_v6().to_bytes();
            data.insert(data.end(), b.begin(), b.end());
        }
        auto mac = hmac_sha1(nonce_key, data);
        return Bytes(mac.begin(), mac.begin() + 8);
    }

    static std::uint64_t now_ms() {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
    }

    std::string make_nonce(const Endpoint& client) const {
        std::uint64_t expiry =
            now_ms() + static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(cfg.nonce_lifetime).count());
        Bytes ts(8);
        for (int i = 0; i < 8; ++i) ts[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(expiry >> (56 - 8 * i));
        return to_hex(ts) + to_hex(nonce_mac(expiry, client));
    }

    bool nonce_valid(const std::string& nonce, const Endpoint& client) const {
        if (nonce.size() != 32) return false;
        std::uint64_t expiry = 0;
        Bytes mac;
        for (std::size_t i = 0; i < 32; i += 2) {
            auto nibble = [](char c) -> int {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                return -1;
            };
            int hi = nibble(nonce[i]), lo = nibble(nonce[i + 1]);
            if (hi < 0 || lo < 0) return false;
            auto byte = static_cast<std::uint8_t>(hi * 16 + lo);
            if (i < 16)
                expiry = (expiry << 8) | byte;
            else
                mac.push_back(byte);
        }
        auto want = nonce_mac(expiry, client);
        if (CRYPTO_memcmp(want.data(), mac.data(), want.size()) != 0) return false;
        return now_ms() < expiry;
    }

    // ---- replies ------------------------------------------------------------

    void send(std::size_t listener, const Endpoint& to, ByteView bytes) const {
        (void)cfg.listeners[listener].conn->send_to(bytes, to);
    }

    Bytes finish_reply(Message& reply, const Key* key) const {
        if (!cfg.software.empty()) reply.add_string(attr::software, cfg.software);
        return encode(reply, key, true);
    }

    Bytes error_reply(const Message& req, ErrorCode code, std::string_view reason, const Key* key) const {
        Message reply = Message::response_to(req, Class::error);
        reply.add_error(static_cast<std::uint16_t>(code), reason.empty() ? reason_phrase(code) : reason);
        return finish_reply(reply, key);
    }

    void reply_error(std::size_t listener, const Endpoint& to, const Message& req, ErrorCode code,
                     const Key* key = nullptr, std::string_view reason = {}) const {
        send(listener, to, error_reply(req, code, reason, key));
    }

    // 401 and 438 carry the realm and a fresh nonce for the next try.
    void challenge(std::size_t listener, const Endpoint& to, const Message& req, ErrorCode code,
                   std::string_view reason = {}) const {
        Message reply = Message::response_to(req, Class::error);
        reply.add_error(static_cast<std::uint16_t>(code), reason.empty() ? reason_phrase(code) : reason);
        reply.add_string(attr::realm, cfg.realm);
        reply.add_string(attr::nonce, make_nonce(to));
        send(listener, to, finish_reply(reply, nullptr));
    }

    // ---- incoming packets ---------------------------------------------------

    void on_listener_packet(std::size_t listener, ByteView data, const Endpoint& source) {
        if (looks_like_stun(data)) {
            auto msg = decode(data);
            if (!msg) return;
            if (msg->has(attr::fingerprint) && !check_fingerprint(data, *msg)) return;
            if (msg->cls == Class::request)
                on_request(listener, data, *msg, source);
            else if (msg->cls == Class::indication && msg->method == Method::send)
                on_send_indication(listener, *msg, source);
        } else if (looks_like_channel_data(data)) {
            on_channel_data(listener, data, source);
        }
    }

    static std::vector<std::uint16_t> unknown_attributes(const Message& msg) {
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
            // We cannot set DF on relayed datagrams, so an Allocate asking
            // for it is told the attribute is not understood.
            if (a.type == attr::dont_fragment && msg.method == Method::allocate && msg.cls == Class::request)
                is_known = false;
            if (!is_known && std::find(out.begin(), out.end(), a.type) == out.end()) out.push_back(a.type);
        }
        return out;
    }

    void reply_unknown(std::size_t listener, const Endpoint& to, const Message& req,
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

    void on_request(std::size_t listener, ByteView raw, const Message& req, const Endpoint& source) {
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

    // The long-term credential mechanism. On failure the error response has
    // been sent and nothing is returned.
    std::optional<Authenticated> authenticate(std::size_t listener, ByteView raw, const Message& req,
                                              const Endpoint& source) const {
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
        if (!nonce_valid(*nonce, source)) {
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
        return Authenticated{std::move(*username), *key};
    }

    // The allocation of this 5-tuple if it belongs to the authenticated user;
    // otherwise the error has been sent.
    std::shared_ptr<Allocation> owned_allocation(std::size_t listener, const Message& req, const Endpoint& source,
                                                 const Authenticated& auth) {
        std::shared_ptr<Allocation> a;
        {
            std::lock_guard lock(mu);
            auto it = allocations.find(TupleKey{listener, source});
            if (it != allocations.end()) a = it->second;
        }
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

    Clock::duration requested_lifetime(const Message& req) const {
        auto asked = req.get_u32(attr::lifetime);
        if (!asked) return cfg.default_allocation_lifetime;
        std::chrono::seconds want(std::min<std::int64_t>(*asked, cfg.max_allocation_lifetime.count()));
        return want > cfg.default_allocation_lifetime ? want : cfg.default_allocation_lifetime;
    }

    // Obtains a relay connection for an Allocate request: from a reservation,
    // or from the allocator (with an even port, and the next one reserved,
    // when asked). Errors: code and reason phrase.
    struct RelayError {
        ErrorCode code;
        std::string reason;
    };
    struct Obtained {
        RelayedConn relay;
        Bytes reservation_token;
    };

    std::variant<Obtained, RelayError> obtain_relay(std::size_t listener, const Message& req, bool ipv4) {
        if (const Attribute* token = req.find(attr::reservation_token)) {
            std::lock_guard lock(mu);
            auto it = reservations.find(token->value);
            if (it == reservations.end()) return RelayError{ErrorCode::insufficient_capacity, {}};
            Obtained got{std::move(it->second.relay), {}};
            reservations.erase(it);
            return got;
        }
        auto& allocator = *cfg.listeners[listener].allocator;
        auto refused = [ipv4](const std::string& text) {
            return RelayError{ipv4 ? ErrorCode::insufficient_capacity : ErrorCode::address_family_not_supported, text};
        };
        const Attribute* even = req.find(attr::even_port);
        if (!even) {
            auto r = allocator.allocate(ipv4, 0);
            if (!r) return refused(r.error());
            return Obtained{std::move(*r), {}};
        }
        bool reserve_next = !even->value.empty() && (even->value[0] & 0x80) != 0;
        // Ports that did not fit stay held until the search ends, so that the
        // allocator offers a different one each time.
        std::vector<RelayedConn> unfit;
        std::optional<Obtained> found;
        std::string last_error;
        for (int attempt = 0; attempt < even_port_attempts && !found; ++attempt) {
            auto r = allocator.allocate(ipv4, 0);
            if (!r) {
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
            if (RAND_bytes(token.data(), static_cast<int>(token.size())) != 1) {
                (void)next->conn->close();
                unfit.push_back(std::move(*r));
                break;
            }
            {
                std::lock_guard lock(mu);
                reservations[token] = Reservation{std::move(*next), Clock::now() + reservation_lifetime};
            }
            found = Obtained{std::move(*r), token};
        }
        for (auto& u : unfit) (void)u.conn->close();
        if (!found) {
            if (!last_error.empty()) return refused(last_error);
            return RelayError{ErrorCode::insufficient_capacity, {}};
        }
        return std::move(*found);
    }

    void on_allocate(std::size_t listener, const Message& req, const Endpoint& source, const Authenticated& auth) {
        std::size_t user_allocations = 0;
        std::optional<Bytes> again;
        bool mismatch = false;
        {
            std::lock_guard lock(mu);
            auto it = allocations.find(TupleKey{listener, source});
            if (it != allocations.end()) {
                // A retransmission gets the first answer again.
                if (it->second->allocate_tid == req.transaction_id)
                    again = it->second->allocate_response;
                else
                    mismatch = true;
            }
            for (const auto& [k, a] : allocations)
                if (a->username == auth.username) ++user_allocations;
        }
        if (again) return send(listener, source, *again);
        if (mismatch) return reply_error(listener, source, req, ErrorCode::allocation_mismatch, &auth.key);
        auto transport = req.get_u32(attr::requested_transport);
        if (!transport) return reply_error(listener, source, req, ErrorCode::bad_request, &auth.key);
        if ((*transport >> 24) != udp_protocol)
            return reply_error(listener, source, req, ErrorCode::unsupported_transport, &auth.key);
        bool has_token = req.has(attr::reservation_token);
        if (has_token && (req.has(attr::even_port) || req.has(attr::requested_address_family)))
            return reply_error(listener, source, req, ErrorCode::bad_request, &auth.key);
        if (const Attribute* even = req.find(attr::even_port); even && even->value.size() != 1)
            return reply_error(listener, source, req, ErrorCode::bad_request, &auth.key);
        bool ipv4 = true;
        if (const Attribute* family = req.find(attr::requested_address_family)) {
            if (family->value.size() != 4) return reply_error(listener, source, req, ErrorCode::bad_request, &auth.key);
            if (family->value[0] == 0x02)
                ipv4 = false;
            else if (family->value[0] != 0x01)
                return reply_error(listener, source, req, ErrorCode::address_family_not_supported, &auth.key);
        }
        if (cfg.max_allocations_per_user != 0 && user_allocations >= cfg.max_allocations_per_user)
            return reply_error(listener, source, req, ErrorCode::allocation_quota_reached, &auth.key);

        auto obtained = obtain_relay(listener, req, ipv4);
        if (auto* err = std::get_if<RelayError>(&obtained))
            return reply_error(listener, source, req, err->code, &auth.key, err->reason);
        auto& got = std::get<Obtained>(obtained);
        if (!got.relay.conn) return reply_error(listener, source, req, ErrorCode::server_error, &auth.key);

        auto a = std::make_shared<Allocation>();
        a->listener = listener;
        a->client = source;
        a->username = auth.username;
        a->relay = got.relay.conn;
        a->relayed = got.relay.relayed;
        auto lifetime = requested_lifetime(req);
        a->expires = Clock::now() + lifetime;
        a->allocate_tid = req.transaction_id;

        Message reply = Message::response_to(req, Class::success);
        reply.add_xor_address(attr::xor_relayed_address, a->relayed);
        reply.add_u32(attr::lifetime, seconds_of(lifetime));
        if (!got.reservation_token.empty()) reply.add(attr::reservation_token, got.reservation_token);
        reply.add_xor_address(attr::xor_mapped_address, source);
        a->allocate_response = finish_reply(reply, &auth.key);

        bool inserted = false;
        {
            std::lock_guard lock(mu);
            if (!closing) {
                allocations[TupleKey{listener, source}] = a;
                // Counted here, so that a close from now on waits for its loop.
                ++tasks;
                inserted = true;
            }
        }
        if (!inserted) {
            // The server closed while the allocator ran.
            (void)a->relay->close();
            return;
        }
        spawn_counted(ex, [self = shared_from_this(), a] { return self->relay_loop(self, a); });
        send(listener, source, a->allocate_response);
    }

    void end_allocation(const std::shared_ptr<Allocation>& a) {
        {
            std::lock_guard lock(mu);
            if (a->ended) return;
            a->ended = true;
            allocations.erase(TupleKey{a->listener, a->client});
        }
        finish({a});
    }

    void on_refresh(std::size_t listener, const Message& req, const Endpoint& source, const Authenticated& auth) {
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
            std::lock_guard lock(mu);
            a->expires = Clock::now() + lifetime;
        }
        Message reply = Message::response_to(req, Class::success);
        reply.add_u32(attr::lifetime, seconds_of(lifetime));
        send(listener, source, finish_reply(reply, &auth.key));
    }

    // Reads the peer addresses of a CreatePermission or ChannelBind and checks
    // them; on failure the error has been sent.
    std::optional<std::vector<Endpoint>> checked_peers(std::size_t listener, const Message& req,
                                                       const Endpoint& source, const Authenticated& auth,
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

    void on_create_permission(std::size_t listener, const Message& req, const Endpoint& source,
                              const Authenticated& auth) {
        auto a = owned_allocation(listener, req, source, auth);
        if (!a) return;
        auto peers = checked_peers(listener, req, source, auth, *a);
        if (!peers) return;
        {
            std::lock_guard lock(mu);
            auto until = Clock::now() + cfg.permission_lifetime;
            for (const auto& p : *peers) a->permissions[p.address()] = until;
        }
        Message reply = Message::response_to(req, Class::success);
        send(listener, source, finish_reply(reply, &auth.key));
    }

    void on_channel_bind(std::size_t listener, const Message& req, const Endpoint& source,
                         const Authenticated& auth) {
        auto a = owned_allocation(listener, req, source, auth);
        if (!a) return;
        auto number = req.get_u32(attr::channel_number);
        if (!number || !valid_channel(static_cast<std::uint16_t>(*number >> 16)))
            return reply_error(listener, source, req, ErrorCode::bad_request, &auth.key);
        auto channel = static_cast<std::uint16_t>(*number >> 16);
        auto peers = checked_peers(listener, req, source, auth, *a);
        if (!peers) return;
        if (peers->size() != 1) return reply_error(listener, source, req, ErrorCode::bad_request, &auth.key);
        const Endpoint& peer = peers->front();
        bool conflict = false;
        {
            std::lock_guard lock(mu);
            auto now = Clock::now();
            for (const auto& [n, c] : a->channels) {
                // A channel keeps its peer, and a peer its channel, while bound.
                if (c.expires > now && (n == channel) != (c.peer == peer)) conflict = true;
            }
            if (!conflict) {
                a->channels[channel] = Channel{peer, now + cfg.channel_bind_lifetime};
                a->permissions[peer.address()] = now + cfg.permission_lifetime;
            }
        }
        if (conflict) return reply_error(listener, source, req, ErrorCode::bad_request, &auth.key);
        Message reply = Message::response_to(req, Class::success);
        send(listener, source, finish_reply(reply, &auth.key));
    }

    std::shared_ptr<Allocation> allocation_of(std::size_t listener, const Endpoint& source) const {
        std::lock_guard lock(mu);
        auto it = allocations.find(TupleKey{listener, source});
        return it == allocations.end() ? nullptr : it->second;
    }

    static bool permitted(const Allocation& a, const asio::ip::address& peer, Clock::time_point now) {
        auto it = a.permissions.find(peer);
        return it != a.permissions.end() && it->second > now;
    }

    void on_send_indication(std::size_t listener, const Message& msg, const Endpoint& source) {
        for (const auto& at : msg.attributes)
            if (attr::comprehension_required(at.type) && at.type != attr::xor_peer_address && at.type != attr::data &&
                at.type != attr::dont_fragment && at.type != attr::message_integrity)
                return;
        auto peer = msg.get_xor_address(attr::xor_peer_address);
        const Attribute* data = msg.find(attr::data);
        if (!peer || !data) return;
        auto a = allocation_of(listener, source);
        if (!a) return;
        {
            std::lock_guard lock(mu);
            if (a->ended || !permitted(*a, peer->address(), Clock::now())) return;
        }
        (void)a->relay->send_to(data->value, *peer);
    }

    void on_channel_data(std::size_t listener, ByteView raw, const Endpoint& source) {
        auto cd = decode_channel_data(raw);
        if (!cd) return;
        auto a = allocation_of(listener, source);
        if (!a) return;
        Endpoint peer;
        {
            std::lock_guard lock(mu);
            if (a->ended) return;
            auto now = Clock::now();
            auto it = a->channels.find(cd->channel);
            if (it == a->channels.end() || it->second.expires <= now) return;
            peer = it->second.peer;
            if (!permitted(*a, peer.address(), now)) return;
        }
        (void)a->relay->send_to(cd->data, peer);
    }

    void on_peer_packet(const std::shared_ptr<Allocation>& a, ByteView data, const Endpoint& source) {
        Bytes out;
        std::size_t listener;
        Endpoint client;
        std::optional<std::uint16_t> channel;
        {
            std::lock_guard lock(mu);
            if (a->ended) return;
            auto now = Clock::now();
            if (!permitted(*a, source.address(), now)) return;
            for (const auto& [n, c] : a->channels)
                if (c.peer == source && c.expires > now) channel = n;
            listener = a->listener;
            client = a->client;
        }
        if (channel) {
            out = encode_channel_data(*channel, data);
        } else {
            Message ind = Message::make_indication(Method::data);
            ind.add_xor_address(attr::xor_peer_address, source);
            ind.add(attr::data, data);
            out = encode(ind);
        }
        send(listener, client, out);
    }

    // ---- tasks --------------------------------------------------------------

    Task<void> pause() {
        asio::steady_timer t(co_await asio::this_coro::executor, retry_pause);
        asio::error_code ec;
        co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }

    // Receives until `stopped` says so, handing each datagram to `handle`. A
    // receive fails for good once its connection is closed, which is how the
    // loop learns it should look at `stopped`; any other error is retried.
    // The first parameter keeps the state alive in the coroutine frame.
    template <class Stopped, class Handle>
    Task<void> receive_loop([[maybe_unused]] std::shared_ptr<Impl> self, std::shared_ptr<PacketConn> conn,
                            Stopped stopped, Handle handle) {
        Bytes buf(receive_buffer_size);
        while (!stopped()) {
            auto r = co_await conn->receive_from(buf);
            if (!r) {
                if (stopped()) break;
                co_await pause();
                continue;
            }
            handle(ByteView(buf.data(), r->size), r->source);
        }
    }

    Task<void> listener_loop(std::shared_ptr<Impl> self, std::size_t listener) {
        Impl* me = self.get();
        return receive_loop(
            self, cfg.listeners[listener].conn, [me] { return me->is_closing(); },
            [me, listener](ByteView data, const Endpoint& source) { me->on_listener_packet(listener, data, source); });
    }

    Task<void> relay_loop(std::shared_ptr<Impl> self, std::shared_ptr<Allocation> a) {
        Impl* me = self.get();
        return receive_loop(
            self, a->relay,
            [me, a] {
                std::lock_guard lock(me->mu);
                return a->ended;
            },
            [me, a](ByteView data, const Endpoint& source) { me->on_peer_packet(a, data, source); });
    }

    void sweep() {
        std::vector<std::shared_ptr<Allocation>> ended;
        std::vector<std::shared_ptr<PacketConn>> stale;
        {
            std::lock_guard lock(mu);
            auto now = Clock::now();
            for (auto it = allocations.begin(); it != allocations.end();) {
                Allocation& a = *it->second;
                if (a.expires <= now) {
                    a.ended = true;
                    ended.push_back(it->second);
                    it = allocations.erase(it);
                    continue;
                }
                std::erase_if(a.permissions, [now](const auto& p) { return p.second <= now; });
                std::erase_if(a.channels, [now](const auto& c) { return c.second.expires <= now; });
                ++it;
            }
            for (auto it = reservations.begin(); it != reservations.end();) {
                if (it->second.expires <= now) {
                    stale.push_back(it->second.relay.conn);
                    it = reservations.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& c : stale) (void)c->close();
        finish(ended);
    }

    Task<void> sweeper([[maybe_unused]] std::shared_ptr<Impl> self) {
        while (!is_closing()) {
            // A zero interval would spin.
            sweep_timer.expires_after(std::max<Clock::duration>(cfg.sweep_interval, 10ms));
            asio::error_code ec;
            co_await sweep_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (is_closing()) break;
            sweep();
        }
    }
};

Result<std::shared_ptr<Server>> Server::create(const asio::any_io_executor& ex, ServerConfig config) {
    if (config.realm.empty()) return error(std::string(errors::no_realm));
    if (config.listeners.empty()) return error(std::string(errors::no_listener));
    if (!config.auth) return error(std::string(errors::no_auth));
    for (const auto& l : config.listeners) {
        if (!l.conn) return error(std::string(errors::no_listener));
        if (!l.allocator) return error(std::string(errors::no_allocator));
        auto valid = l.allocator->validate();
        if (!valid) return std::move(valid).take_error();
    }
    auto impl = std::make_shared<Impl>(ex, std::move(config));
    if (RAND_bytes(impl->nonce_key.data(), static_cast<int>(impl->nonce_key.size())) != 1)
        return error("random source unavailable");
    for (std::size_t i = 0; i < impl->cfg.listeners.size(); ++i)
        impl->spawn(ex, [impl, i] { return impl->listener_loop(impl, i); });
    impl->spawn(impl->sweep_strand, [impl] { return impl->sweeper(impl); });
    return std::make_shared<Server>(impl);
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
    if (impl_) impl_->shutdown();
}

Task<void> Server::close() {
    auto impl = impl_;
    impl->shutdown();
    co_await impl->done.wait();
}

std::size_t Server::allocation_count() const {
    std::lock_guard lock(impl_->mu);
    return impl_->allocations.size();
}

}  // namespace brivane::turn
