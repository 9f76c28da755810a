/*
 * Gives the tests a blocking exchange with a TURN server on top of an asynchronous socket. Each
 * receive drives the socket's own io_context until a datagram or the time limit comes. Above that,
 * replies are decoded and matched by transaction id, and authed keeps the realm and nonce from a
 * challenge in the client, where later requests find them.
 */
#include "test_client.h"

#include <chrono>

namespace brivane::turn::testing {

// Port 0 lets the system pick a free port, which local() then reports.
TestSocket::TestSocket(const char* ip) : socket_(io_, Endpoint(asio::ip::make_address(ip), 0)) {}

void TestSocket::send_to(ByteView data, const Endpoint& to) {
    socket_.send_to(asio::buffer(data.data(), data.size()), to);
}

std::optional<Bytes> TestSocket::receive(Endpoint* from) {
    // Larger than any UDP payload, so nothing is cut.
    Bytes buf(65536);
    Endpoint source;
    std::optional<std::size_t> got;
    socket_.async_receive_from(asio::buffer(buf), source, [&](const asio::error_code& ec, std::size_t n) {
        if (!ec) got = n;
    });
    // The previous run left the context stopped, and without a restart run_for would return at
    // once.
    io_.restart();
    io_.run_for(std::chrono::seconds(5));
    if (!io_.stopped()) {
        // Timed out: end the receive before its buffer goes.
        socket_.cancel();
        // Runs the cancelled handler, which refers to locals of this call; got stays empty.
        io_.run();
    }
    if (!got) return std::nullopt;
    buf.resize(*got);
    if (from) *from = source;
    return buf;
}

Client::Client(Endpoint server, std::string user, std::string pass, const char* ip)
    : TestSocket(ip), username(std::move(user)), password(std::move(pass)), server_(server) {}

Key Client::key() const { return long_term_key(username, realm, password); }

void Client::add_credentials(Message& m) const {
    m.add_string(attr::username, username);
    m.add_string(attr::realm, realm);
    m.add_string(attr::nonce, nonce);
}

std::optional<Reply> Client::receive_message() {
    // Data indications and ChannelData may be interleaved; skip what is not STUN.
    for (int i = 0; i < 20; ++i) {
        auto raw = receive();
        if (!raw) return std::nullopt;
        auto msg = decode(*raw);
        if (msg) return Reply{std::move(*msg), std::move(*raw)};
    }
    return std::nullopt;
}

std::optional<Reply> Client::transact(const Message& req, const Key* key) {
    send(encode(req, key, true));
    for (int i = 0; i < 20; ++i) {
        auto r = receive_message();
        if (!r) return std::nullopt;
        // Replies to other transactions and indications are dropped.
        if (r->msg.transaction_id == req.transaction_id) return r;
    }
    return std::nullopt;
}

// Works on a copy, so the caller's message gains no credentials.
std::optional<Reply> Client::signed_transact(Message m) {
    add_credentials(m);
    Key k = key();
    return transact(m, &k);
}

// Three attempts cover the longest useful path: unsigned and refused with 401, signed but refused
// with 438, then signed with the new nonce. A third challenge gives none.
std::optional<Reply> Client::authed(Message req) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        Message m = req;
        // With a new id, a late reply to an earlier attempt can't be taken for this one's.
        m.transaction_id = Message::make(req.method, req.cls).transaction_id;
        std::optional<Reply> r;
        if (nonce.empty()) {
            r = transact(m);
        } else {
            r = signed_transact(m);
        }
        if (!r) return r;
        int code = code_of(*r);
        // A 401 while a nonce is held means the credentials were refused, so it goes to the
        // caller.
        bool challenge = (code == 401 && nonce.empty()) || code == 438;
        if (!challenge) return r;
        realm = r->msg.get_string(attr::realm).value_or("");
        nonce = r->msg.get_string(attr::nonce).value_or("");
    }
    return std::nullopt;
}

Message request(Method m) { return Message::make(m, Class::request); }

Message allocate_request() {
    Message m = request(Method::allocate);
    // The protocol number is the top byte of the value and the other three are zero; 17 is UDP.
    m.add_u32(attr::requested_transport, 17u << 24);
    return m;
}

// An error reply without a readable code gives -1, so it isn't mistaken for a success.
int code_of(const Reply& r) {
    if (r.msg.cls != Class::error) return 0;
    auto e = r.msg.get_error();
    return e ? e->code : -1;
}

}  // namespace brivane::turn::testing
