// The UDP connection on Winsock: a batch reads what is queued with plain
// non-blocking reads (which, unlike asio's, tell a datagram too long for its
// slot), and waits for readiness when there is nothing; no shared ports.
#include <winsock2.h>
#include <mswsock.h>

#include <system_error>

#include "turn/udp_conn.h"

namespace brivane::turn {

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

Task<Result<std::size_t>> UdpConn::receive_batch(std::span<Packet> packets) {
    if (packets.empty()) co_return std::size_t{0};
    for (;;) {
        std::size_t n = 0;
        int failure = 0;
        {
            std::shared_lock lock(mu_);
            if (closed_) co_return error(std::string(errors::conn_closed));
            while (n < packets.size()) {
                Packet& p = packets[n];
                int length = static_cast<int>(p.source.capacity());
                const int got = ::recvfrom(socket_.native_handle(), reinterpret_cast<char*>(p.buf.data()),
                                           static_cast<int>(p.buf.size()), 0, p.source.data(), &length);
                if (got != SOCKET_ERROR) {
                    p.size = static_cast<std::size_t>(got);
                    p.source.resize(static_cast<std::size_t>(length));
                    ++n;
                    continue;
                }
                const int err = WSAGetLastError();
                if (err == WSAEMSGSIZE || err == WSAECONNRESET) continue;  // too long for its slot: dropped
                if (err != WSAEWOULDBLOCK) failure = err;
                break;
            }
        }
        if (n > 0) co_return n;
        if (failure != 0) co_return error(std::error_code(failure, std::system_category()).message());
        auto ec = co_await wait_ready();
        if (is_closed()) co_return error(std::string(errors::conn_closed));
        if (ec) co_return socket_error(ec);
    }
}

void UdpConn::send_batch(std::span<const Outgoing> out) {
    for (const auto& o : out) (void)send_to(o.data, o.to);
}

}  // namespace brivane::turn
