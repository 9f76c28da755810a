/*
 * Opens, binds, waits on, sends through and closes one UDP socket; receive builds on receive_from,
 * which each system defines for itself. Sends, address queries and the start of a wait hold mu_
 * shared, while close, connect and the receive buffer's size hold it alone. Once close has set
 * closed_, sends and connect fail with the conn_closed text and a new wait completes as aborted.
 */
#include "turn/udp_conn.h"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "turn/udp_conn_ops.h"

namespace brivane::turn {
Error UdpConn::socket_error(const asio::error_code& ec) { return error(ec.message()); }

Result<std::shared_ptr<UdpConn>> UdpConn::bind(const asio::any_io_executor& ex, const Endpoint& local,
                                               bool reuse_port) {
    asio::ip::udp::socket socket(ex);
    asio::error_code ec;
    socket.open(local.protocol(), ec);
    // The option needs an open socket and must be set before the bind. Each step runs only while
    // ec is clear, so the first failure is the one reported; on Windows share_port always gives
    // one.
    if (!ec && reuse_port) ec = share_port(socket);
    if (!ec) socket.bind(local, ec);
    if (ec) return socket_error(ec);
    return std::make_shared<UdpConn>(std::move(socket));
}

UdpConn::UdpConn(asio::ip::udp::socket socket) : socket_(std::move(socket)), ex_(socket_.get_executor()) {
    // Set once here, so that later operations never rewrite the socket's
    // mode bits while another thread is sending.
    asio::error_code ec;
    socket_.non_blocking(true, ec);
    prepare(socket_);
}

Result<void> UdpConn::set_receive_buffer(int bytes) {
    std::lock_guard lock(mu_);
    asio::error_code ec;
    socket_.set_option(asio::socket_base::receive_buffer_size(bytes), ec);
    if (ec) return socket_error(ec);
    return {};
}

UdpConn::~UdpConn() {
    asio::error_code ec;
    socket_.close(ec);
}

Task<asio::error_code> UdpConn::wait_ready() {
    asio::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    co_await asio::async_initiate<decltype(token), void(asio::error_code)>(
        [this](auto handler) {
            // Held past the unlock: the handler may run on another thread and
            // let go of the last owner before this lambda returns.
            const auto self = weak_from_this().lock();
            // Covers only the start of the wait: held until a datagram came, it would keep close
            // out, and close is what ends an idle wait.
            std::shared_lock lock(mu_);
            if (closed_) return complete_aborted(std::move(handler), socket_.get_executor());
            socket_.async_wait(asio::ip::udp::socket::wait_read, std::move(handler));
        },
        token);
    co_return ec;
}

bool UdpConn::is_closed() const {
    std::shared_lock lock(mu_);
    return closed_;
}

Result<std::size_t> UdpConn::send_to(ByteView data, const Endpoint& to) {
    std::shared_lock lock(mu_);
    if (closed_) return error(std::string(errors::conn_closed));
    asio::error_code ec;
    std::size_t n = socket_.send_to(asio::buffer(data.data(), data.size()), to, 0, ec);
    // A full send buffer drops the datagram, as the network would.
    if (ec == asio::error::would_block) return data.size();
    if (ec) return socket_error(ec);
    return n;
}

Task<Result<std::size_t>> UdpConn::receive(std::span<std::uint8_t> buf) {
    auto r = co_await receive_from(buf);
    if (!r) co_return std::move(r).take_error();
    co_return r->size;
}

Result<std::size_t> UdpConn::send(ByteView data) {
    std::shared_lock lock(mu_);
    if (closed_) return error(std::string(errors::conn_closed));
    asio::error_code ec;
    std::size_t n = socket_.send(asio::buffer(data.data(), data.size()), 0, ec);
    // Nothing was sent, yet a 1200-byte datagram reports 1200: as in send_to, a drop is no error
    // to the caller.
    if (ec == asio::error::would_block) return data.size();
    if (ec) return socket_error(ec);
    return n;
}

Result<void> UdpConn::connect(const Endpoint& to) {
    std::lock_guard lock(mu_);
    if (closed_) return error(std::string(errors::conn_closed));
    asio::error_code ec;
    // Sends nothing: it sets the peer that send uses, and the kernel then passes up only that
    // peer's datagrams.
    socket_.connect(to, ec);
    if (ec) return socket_error(ec);
    return {};
}

Result<Endpoint> UdpConn::local_address() const {
    std::shared_lock lock(mu_);
    asio::error_code ec;
    auto ep = socket_.local_endpoint(ec);
    if (ec) return socket_error(ec);
    return ep;
}

std::optional<Endpoint> UdpConn::remote_address() const {
    std::shared_lock lock(mu_);
    asio::error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    // An unconnected socket lands here too, so having no peer is an answer rather than an error.
    if (ec) return std::nullopt;
    return ep;
}

Result<void> UdpConn::close() {
    std::lock_guard lock(mu_);
    if (closed_) return {};
    // Set before the socket closes and kept even if that fails, so a later close returns success
    // without trying again.
    closed_ = true;
    asio::error_code ec;
    // Closing completes a pending receive with operation_aborted.
    socket_.close(ec);
    if (ec) return socket_error(ec);
    return {};
}

}  // namespace brivane::turn
