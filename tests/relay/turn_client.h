// A small TURN client over one loopback UDP socket, for tests and the bench:
// credentials made the way the service makes them, Allocate with the 401
// challenge, permissions, channels, Send indications and ChannelData.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "common/base64.h"
#include "relay/lease.h"
#include "turn/stun.h"

namespace brivane::testing {

using turn::Endpoint;

// "expiry:node:user" and its password, valid for the next five minutes.
inline std::pair<std::string, std::string> turn_credentials(const std::string& secret) {
    // The username is the message and the secret is the key, so the password holds for this exact
    // username only: changing the expiry or any other character needs a new HMAC.
    const std::string username = std::to_string(relay::unix_now() + 300) + ":node-1:user-1";
    auto span = [](const std::string& s) { return turn::ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };
    const auto mac = turn::hmac_sha1(span(secret), span(username));
    return {username, base64_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()))};
}

// An RTP-shaped datagram: version 2, the sequence number in bytes 2 and 3.
inline std::vector<uint8_t> rtp_datagram(uint32_t seq, size_t size) {
    // Raised to at least 12 bytes, the fixed RTP header, so the writes to bytes 0 to 5 stay in
    // range even for size 0.
    std::vector<uint8_t> v(std::max<size_t>(size, 12), 0);
    v[0] = 0x80;
    v[1] = 96;
    // The upper half of seq goes into bytes 4 and 5, where RTP keeps its timestamp, so counts past
    // 65535 stay distinct: 65536 gives 0, 0 in bytes 2 and 3, then 0, 1.
    v[2] = uint8_t(seq >> 8), v[3] = uint8_t(seq);
    v[4] = uint8_t(seq >> 24), v[5] = uint8_t(seq >> 16);
    return v;
}

// A UDP socket on an ephemeral port that is not one of the relay ports, so
// that clients never take the ports a relay server hands out.
inline asio::ip::udp::socket outside_relay_ports(asio::io_context& io, const asio::ip::address& ip) {
    // Rejected sockets stay open until the return; closed at once, their ports could be handed out
    // again.
    std::vector<asio::ip::udp::socket> in_range;
    for (;;) {
        asio::ip::udp::socket s(io, Endpoint(ip, 0));
        const auto port = s.local_endpoint().port();
        // 49160 to 49200 is 41 ports, so once 41 sockets are held the range is used up, and the
        // size check also bounds the loop.
        if (port < 49160 || port > 49200 || in_range.size() >= 41) return s;
        in_range.push_back(std::move(s));
    }
}

// The next datagram on a non-blocking socket, or none by the deadline; its
// sender in *from when asked.
inline std::optional<turn::Bytes> receive_within(asio::ip::udp::socket& socket,
                                                 std::chrono::steady_clock::time_point deadline,
                                                 Endpoint* from = nullptr) {
    std::vector<uint8_t> buf(65536);
    Endpoint source;
    for (;;) {
        asio::error_code ec;
        // The socket must be non-blocking, or this call could outlast the deadline. It is tried
        // before the clock is read, so a datagram already queued is returned even when the
        // deadline has passed.
        const size_t n = socket.receive_from(asio::buffer(buf), from ? *from : source, 0, ec);
        if (!ec) return turn::Bytes(buf.begin(), buf.begin() + long(n));
        if (ec != asio::error::would_block) return std::nullopt;
        // Cut to whole milliseconds: 0.4 ms left counts as 0 and ends the wait, while 1.7 ms
        // becomes 1 and polls for up to 2. The loop then tries the socket again, whatever the poll
        // reported.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        // asio's own timed readiness wait: poll on Linux, select on Windows.
        asio::detail::socket_ops::poll_read(socket.native_handle(), 0, int(left.count()) + 1, ec);
    }
}

// Calls block the caller and share one socket. Call allocate first: it stores the username, realm,
// nonce and key that the other signed requests use. While a request waits for its answer, relayed
// data that arrives is dropped, so a test should not expect to read it afterwards.
class TurnClient {
public:
    struct Failure {
        // Also 0 when an answer came but lacked what allocate needed; reason then tells which step
        // failed.
        uint16_t code = 0;  // 0: no answer
        std::string reason;
    };

    TurnClient(asio::io_context& io, Endpoint server, const std::string& local_ip = "127.0.0.1")
        : socket_(outside_relay_ports(io, asio::ip::make_address(local_ip))), server_(server) {
        socket_.non_blocking(true);
    }

    Endpoint local() const { return socket_.local_endpoint(); }
    asio::ip::udp::socket& socket() { return socket_; }

    // Allocate with the 401 challenge; the relayed address or the failure.
    std::variant<Endpoint, Failure> allocate(const std::string& username, const std::string& password) {
        username_ = username;
        auto req = turn::Message::make(turn::Method::allocate, turn::Class::request);
        // The protocol number sits in the top byte: 17 is UDP, giving 0x11000000.
        req.add_u32(turn::attr::requested_transport, 17u << 24);
        auto first = exchange(req, nullptr);
        if (!first) return Failure{0, "no answer"};
        auto err = first->get_error();
        // A success here is a failure too: the server is expected to refuse a request without
        // credentials.
        if (!err) return Failure{0, "no challenge"};
        if (err->code != 401) return Failure{err->code, err->reason};
        realm_ = first->get_string(turn::attr::realm).value_or("");
        nonce_ = first->get_string(turn::attr::nonce).value_or("");
        // The key depends on the realm, so it can be derived only after the challenge.
        key_ = turn::long_term_key(username, realm_, password);
        auto r = signed_exchange(turn::Message::make(turn::Method::allocate, turn::Class::request), [](auto& m) {
            m.add_u32(turn::attr::requested_transport, 17u << 24);
        });
        if (!r) return Failure{0, "no answer"};
        if (auto e = r->get_error()) return Failure{e->code, e->reason};
        auto relayed = r->get_xor_address(turn::attr::xor_relayed_address);
        if (!relayed) return Failure{0, "no relayed address"};
        return *relayed;
    }

    bool create_permission(const Endpoint& peer) {
        // False covers both an error response and no answer at all.
        auto r = signed_exchange(turn::Message::make(turn::Method::create_permission, turn::Class::request),
                                 [&](auto& m) { m.add_xor_address(turn::attr::xor_peer_address, peer); });
        return r && !r->get_error();
    }

    bool channel_bind(const Endpoint& peer, uint16_t channel) {
        auto r = signed_exchange(turn::Message::make(turn::Method::channel_bind, turn::Class::request), [&](auto& m) {
            // The channel number fills the upper 16 bits: 0x4000 is sent as 0x40000000.
            m.add_u32(turn::attr::channel_number, uint32_t(channel) << 16);
            m.add_xor_address(turn::attr::xor_peer_address, peer);
        });
        return r && !r->get_error();
    }

    bool release() {
        // A lifetime of 0 asks the server to delete the allocation.
        auto r = signed_exchange(turn::Message::make(turn::Method::refresh, turn::Class::request),
                                 [](auto& m) { m.add_u32(turn::attr::lifetime, 0); });
        return r && !r->get_error();
    }

    void send_indication(const Endpoint& peer, turn::ByteView data) {
        // Indications are neither signed nor answered, so data the server discards shows up only
        // as silence at the peer.
        auto m = turn::Message::make(turn::Method::send, turn::Class::indication);
        m.add_xor_address(turn::attr::xor_peer_address, peer);
        m.add(turn::attr::data, data);
        send_raw(turn::encode(m));
    }

    void send_channel(uint16_t channel, turn::ByteView data) { send_raw(turn::encode_channel_data(channel, data)); }

    void send_raw(const turn::Bytes& bytes) {
        // A failed send is treated like a lost datagram: exchange runs into its timeout and
        // resends.
        asio::error_code ec;
        socket_.send_to(asio::buffer(bytes), server_, 0, ec);
    }

    // The payload of the next Data indication or ChannelData, within timeout.
    std::optional<turn::Bytes> receive_data(std::chrono::milliseconds timeout) {
        // One deadline covers the whole call, so skipped datagrams, such as late responses, do not
        // extend it.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (auto bytes = receive_raw(deadline)) {
            if (turn::looks_like_channel_data(*bytes)) {
                auto cd = turn::decode_channel_data(*bytes);
                if (cd) return turn::Bytes(cd->data.begin(), cd->data.end());
                continue;
            }
            auto m = turn::decode(*bytes);
            if (m && m->method == turn::Method::data && m->cls == turn::Class::indication)
                if (const auto* d = m->find(turn::attr::data)) return d->value;
        }
        return std::nullopt;
    }

    std::optional<turn::Bytes> receive_raw(std::chrono::steady_clock::time_point deadline) {
        return receive_within(socket_, deadline);
    }

private:
    template <class Fill>
    std::optional<turn::Message> signed_exchange(turn::Message req, Fill fill) {
        // The attributes of the method go in first, then the credentials, and exchange encodes the
        // finished message with the key.
        fill(req);
        req.add_string(turn::attr::username, username_);
        req.add_string(turn::attr::realm, realm_);
        req.add_string(turn::attr::nonce, nonce_);
        return exchange(req, &key_);
    }

    // Sends a request and waits for its answer, resending twice.
    std::optional<turn::Message> exchange(const turn::Message& req, const turn::Key* key) {
        // Encoded once, so each resend carries the same transaction id, and a late answer to the
        // first send still matches during a later attempt. With no answer this takes about 3 × 500
        // ms = 1.5 s.
        const auto bytes = turn::encode(req, key, true);
        for (int attempt = 0; attempt < 3; ++attempt) {
            send_raw(bytes);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            while (auto got = receive_raw(deadline)) {
                auto m = turn::decode(*got);
                if (m && m->transaction_id == req.transaction_id) return *m;
            }
        }
        return std::nullopt;
    }

    asio::ip::udp::socket socket_;
    Endpoint server_;
    std::string username_, realm_, nonce_;
    turn::Key key_{};
};

}  // namespace brivane::testing
