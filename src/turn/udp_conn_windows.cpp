// The UDP connection on Winsock: receives are plain non-blocking reads, with
// a readiness wait when nothing is queued; no shared ports. An overlapped
// receive of a datagram longer than its buffer is not used: asio hides the
// cut, and under Wine such a receive can even complete twice.
#include <winsock2.h>
#include <mswsock.h>

#include <system_error>

#include "turn/udp_conn.h"

namespace brivane::turn {
namespace {

// One read without waiting: 0, or the Winsock error. WSAEMSGSIZE tells that
// the datagram was longer than buf; buf then holds its start.
int read_one(SOCKET socket, std::span<std::uint8_t> buf, Endpoint& from, std::size_t& size) {
    int length = static_cast<int>(from.capacity());
    const int got = ::recvfrom(socket, reinterpret_cast<char*>(buf.data()), static_cast<int>(buf.size()), 0,
                               from.data(), &length);
    const int err = got == SOCKET_ERROR ? WSAGetLastError() : 0;
    if (err != 0 && err != WSAEMSGSIZE) return err;
    size = err == 0 ? static_cast<std::size_t>(got) : buf.size();
    from.resize(static_cast<std::size_t>(length));
    return err;
}

Error winsock_error(int err) { return error(std::error_code(err, std::system_category()).message()); }

}  // namespace

const bool UdpConn::port_sharing = false;

asio::error_code UdpConn::share_port(asio::ip::udp::socket&) { return asio::error::operation_not_supported; }

void UdpConn::prepare(asio::ip::udp::socket& socket) {
    // Otherwise a peer's port-unreachable answer to one of our sends fails
    // the next receive with a reset, as if the socket had broken.
    BOOL report = FALSE;
    DWORD unused = 0;
    (void)WSAIoctl(socket.native_handle(), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &unused, nullptr,
                   nullptr);
}

Task<Result<Datagram>> UdpConn::receive_from(std::span<std::uint8_t> buf) {
    for (;;) {
        Datagram got;
        int err = 0;
        {
            std::shared_lock lock(mu_);
            if (closed_) co_return error(std::string(errors::conn_closed));
            err = read_one(socket_.native_handle(), buf, got.source, got.size);
        }
        if (err == 0 || err == WSAEMSGSIZE) co_return got;  // a longer one is cut to buf
        if (err != WSAEWOULDBLOCK && err != WSAECONNRESET) co_return winsock_error(err);
        auto ec = co_await wait_ready();
        if (is_closed()) co_return error(std::string(errors::conn_closed));
        if (ec) co_return socket_error(ec);
    }
}

Task<Result<std::size_t>> UdpConn::receive_batch(std::span<Packet> packets) {
    if (packets.empty()) co_return std::size_t{0};
    for (;;) {
        std::size_t n = 0;
        int failure = 0;
        {
            std::shared_lock lock(mu_);
            if (closed_) co_return error(std::string(errors::conn_closed));
            while (n < packets.size()) {
                const int err = read_one(socket_.native_handle(), packets[n].buf, packets[n].source, packets[n].size);
                if (err == 0) {
                    ++n;
                    continue;
                }
                if (err == WSAEMSGSIZE || err == WSAECONNRESET) continue;  // too long for its slot: dropped
                if (err != WSAEWOULDBLOCK) failure = err;
                break;
            }
        }
        if (n > 0) co_return n;
        if (failure != 0) co_return winsock_error(failure);
        auto ec = co_await wait_ready();
        if (is_closed()) co_return error(std::string(errors::conn_closed));
        if (ec) co_return socket_error(ec);
    }
}

void UdpConn::send_batch(std::span<const Outgoing> out) {
    for (const auto& o : out) (void)send_to(o.data, o.to);
}

}  // namespace brivane::turn
