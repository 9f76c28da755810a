// A small blocking TURN client and UDP peer over loopback for the tests.
// Every receive gives up after a few seconds.
#pragma once

#include <asio.hpp>
#include <optional>
#include <string>

#include "turn/stun.h"

namespace brivane::turn::testing {

class TestSocket {
public:
    explicit TestSocket(const char* ip = "127.0.0.1");
    Endpoint local() const { return socket_.local_endpoint(); }
    void send_to(ByteView data, const Endpoint& to);
    // The next datagram, none after the receive timeout.
    std::optional<Bytes> receive(Endpoint* from = nullptr);

private:
    asio::io_context io_;
    asio::ip::udp::socket socket_;
};

struct Reply {
    Message msg;
    Bytes raw;
};

class Client : public TestSocket {
public:
    Client(Endpoint server, std::string username, std::string password, const char* ip = "127.0.0.1");

    Key key() const;
    // Adds USERNAME, REALM and NONCE as they stand.
    void add_credentials(Message& m) const;
    // Sends the request with the credentials as they stand, signed, without
    // following any challenge.
    std::optional<Reply> signed_transact(Message m);
    void send(ByteView data) { send_to(data, server_); }
    // The next STUN message from the server; none after the timeout.
    std::optional<Reply> receive_message();
    // Sends the bytes and waits for the response with that transaction id.
    std::optional<Reply> transact(const Message& req, const Key* key = nullptr);
    // A request with the long-term credentials: learns the realm and nonce
    // from a 401 challenge first if needed, and follows one 438.
    std::optional<Reply> authed(Message req);

    std::string username;
    std::string password;
    std::string realm;
    std::string nonce;

private:
    Endpoint server_;
};

// A request of that method with a fresh transaction id.
Message request(Method m);
// An Allocate request for UDP.
Message allocate_request();
// The error code of a reply, 0 for a success.
int code_of(const Reply& r);

}  // namespace brivane::turn::testing
