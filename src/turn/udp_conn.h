// A plain asio UDP socket as a PacketConn.
#pragma once

#include <asio/ip/udp.hpp>
#include <memory>
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "turn/conn.h"

namespace brivane::turn {

class UdpConn final : public PacketConn, public std::enable_shared_from_this<UdpConn> {
public:
    // Binds a UDP socket on local (port 0: any free port). Fails with the
    // socket's error text. With reuse_port, several such sockets may share
    // the address, and the kernel spreads the senders over them.
    static Result<std::shared_ptr<UdpConn>> bind(const asio::any_io_executor& ex, const Endpoint& local,
                                                 bool reuse_port = false);

    explicit UdpConn(asio::ip::udp::socket socket);
    // Room the kernel keeps for datagrams not read yet (capped by the system).
    Result<void> set_receive_buffer(int bytes);
    // Tells that the executor runs on one thread, which makes waiting for a
    // batch one system call cheaper. Call before the first receive.
    void set_one_thread() { one_thread_ = true; }
    ~UdpConn() override;

    // Also honours asio per-operation cancellation (for instance
    // `conn->receive_from(buf) || timer.async_wait(use_awaitable)`): a
    // cancelled receive fails with the cancellation's error text.
    Task<Result<Datagram>> receive_from(std::span<std::uint8_t> buf) override;
    Result<std::size_t> send_to(ByteView data, const Endpoint& to) override;
    // Where the system has them (Linux), one system call for every datagram
    // queued; one datagram per call elsewhere. A datagram longer than its
    // slot is dropped, not cut.
    Task<Result<std::size_t>> receive_batch(std::span<Packet> packets) override;
    void send_batch(std::span<const Outgoing> out) override;
    std::optional<asio::any_io_executor> executor() const override { return ex_; }
    Task<Result<std::size_t>> receive(std::span<std::uint8_t> buf) override;
    Result<std::size_t> send(ByteView data) override;
    Result<void> connect(const Endpoint& to) override;
    Result<Endpoint> local_address() const override;
    std::optional<Endpoint> remote_address() const override;
    Result<void> close() override;

    // Whether bind's reuse_port spreads senders over several sockets here.
    static const bool port_sharing;

private:
    static Error socket_error(const asio::error_code& ec);
    // Lets several sockets bind one address (before the bind).
    static asio::error_code share_port(asio::ip::udp::socket& socket);
    // What a socket of this system needs before its first use.
    static void prepare(asio::ip::udp::socket& socket);

    bool is_closed() const;
    // Each waits until a datagram is queued or the socket is closed:
    // wait_ready by a readiness wait, wait_readable (Linux) as suits the
    // executor best.
    Task<asio::error_code> wait_ready();
    Task<asio::error_code> wait_readable();

    // Shared by every use of the socket, taken alone by close (and the few
    // calls that change it): sends on other threads never wait for a
    // receive, and nobody uses the descriptor after close.
    mutable std::shared_mutex mu_;
    asio::ip::udp::socket socket_;
    const asio::any_io_executor ex_;
    bool closed_ = false;
    std::atomic<bool> batch_full_{true};  // the last batch filled every slot: read before waiting
    bool one_thread_ = false;
    std::atomic<bool> segment_{true};  // the route takes segmented sends
};

}  // namespace brivane::turn
