#include "turn/udp_conn.h"

#include <asio/associated_executor.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace brivane::turn {
namespace {

Error socket_error(const asio::error_code& ec) { return error(ec.message()); }

}  // namespace

Result<std::shared_ptr<UdpConn>> UdpConn::bind(const asio::any_io_executor& ex, const Endpoint& local) {
    asio::ip::udp::socket socket(ex);
    asio::error_code ec;
    socket.open(local.protocol(), ec);
    if (!ec) socket.bind(local, ec);
    if (ec) return socket_error(ec);
    return std::make_shared<UdpConn>(std::move(socket));
}

UdpConn::UdpConn(asio::ip::udp::socket socket) : socket_(std::move(socket)) {
    // Set once here, so that later operations never rewrite the socket's
    // mode bits while another thread is sending.
    asio::error_code ec;
    socket_.non_blocking(true, ec);
}

UdpConn::~UdpConn() {
    asio::error_code ec;
    socket_.close(ec);
}

Task<Result<Datagram>> UdpConn::receive_from(std::span<std::uint8_t> buf) {
    Endpoint from;
    asio::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    std::size_t n = co_await asio::async_initiate<decltype(token), void(asio::error_code, std::size_t)>(
        [this, buf, &from](auto handler) {
            std::lock_guard lock(mu_);
            if (closed_) {
                auto ex = asio::get_associated_executor(handler, socket_.get_executor());
                asio::post(ex, [h = std::move(handler)]() mutable {
                    std::move(h)(asio::error_code(asio::error::operation_aborted), std::size_t{0});
                });
                return;
            }
            socket_.async_receive_from(asio::buffer(buf.data(), buf.size()), from, std::move(handler));
        },
        token);
    if (ec) {
        bool closed;
        {
            std::lock_guard lock(mu_);
            closed = closed_;
        }
        if (closed) co_return error(std::string(errors::conn_closed));
        co_return socket_error(ec);
    }
    co_return Datagram{n, from};
}

Result<std::size_t> UdpConn::send_to(ByteView data, const Endpoint& to) {
    std::lock_guard lock(mu_);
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
    std::lock_guard lock(mu_);
    if (closed_) return error(std::string(errors::conn_closed));
    asio::error_code ec;
    std::size_t n = socket_.send(asio::buffer(data.data(), data.size()), 0, ec);
    if (ec == asio::error::would_block) return data.size();
    if (ec) return socket_error(ec);
    return n;
}

Result<void> UdpConn::connect(const Endpoint& to) {
    std::lock_guard lock(mu_);
    if (closed_) return error(std::string(errors::conn_closed));
    asio::error_code ec;
    socket_.connect(to, ec);
    if (ec) return socket_error(ec);
    return {};
}

Result<Endpoint> UdpConn::local_address() const {
    std::lock_guard lock(mu_);
    asio::error_code ec;
    auto ep = socket_.local_endpoint(ec);
    if (ec) return socket_error(ec);
    return ep;
}

std::optional<Endpoint> UdpConn::remote_address() const {
    std::lock_guard lock(mu_);
    asio::error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    if (ec) return std::nullopt;
    return ep;
}

Result<void> UdpConn::close() {
    std::lock_guard lock(mu_);
    if (closed_) return {};
    closed_ = true;
    asio::error_code ec;
    // Closing completes a pending receive with operation_aborted.
    socket_.close(ec);
    if (ec) return socket_error(ec);
    return {};
}

}  // namespace brivane::turn
