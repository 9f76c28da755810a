// The batched paths of the UDP connection on Linux: recvmmsg, sendmmsg and
// segmented sends (UDP_SEGMENT), and SO_REUSEPORT for shared ports.
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "turn/udp_conn.h"
#include "turn/udp_conn_ops.h"

namespace brivane::turn {
namespace {

// A system call takes at most this many datagrams at once.
constexpr std::size_t max_batch = 64;
// What one segmented send may carry.
constexpr std::size_t max_segmented_bytes = 60000;
// Larger datagrams go alone: a segment must fit the path's MTU.
constexpr std::size_t max_segment = 1200;

// One recvmmsg without waiting. Returns how many datagrams the kernel gave
// (-1 with errno set); kept says how many of them fitted their slot, and
// those come first.
int read_batch(int fd, std::span<Packet> packets, std::size_t& kept) {
    kept = 0;
    const std::size_t n = std::min(packets.size(), max_batch);
    std::array<mmsghdr, max_batch> msgs{};
    std::array<iovec, max_batch> iov{};
    for (std::size_t i = 0; i < n; ++i) {
        iov[i] = {packets[i].buf.data(), packets[i].buf.size()};
        msgs[i].msg_hdr.msg_name = packets[i].source.data();
        msgs[i].msg_hdr.msg_namelen = static_cast<socklen_t>(packets[i].source.capacity());
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    const int got = recvmmsg(fd, msgs.data(), static_cast<unsigned>(n), MSG_DONTWAIT, nullptr);
    if (got <= 0) return got;
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
        if ((msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) continue;
        packets[i].size = msgs[i].msg_len;
        packets[i].source.resize(msgs[i].msg_hdr.msg_namelen);
        if (kept != i) std::swap(packets[kept], packets[i]);
        ++kept;
    }
    return got;
}

void send_one(int fd, const Outgoing& o) {
    while (sendto(fd, o.data.data(), o.data.size(), MSG_DONTWAIT, o.to.data(), socklen_t(o.to.size())) < 0 &&
           errno == EINTR) {
    }
}

// How many datagrams from the front of out the kernel can take as one
// segmented send: the same target, the same size, only the last shorter.
std::size_t segment_run(std::span<const Outgoing> out) {
    const std::size_t size = out[0].data.size();
    std::size_t n = 1, bytes = size;
    if (size > max_segment) return n;
    while (n < out.size() && bytes + size <= max_segmented_bytes && out[n].to == out[0].to) {
        const std::size_t next = out[n].data.size();
        if (next > size || next == 0) break;
        ++n;
        bytes += next;
        if (next < size) break;
    }
    return n;
}

using Control = std::array<char, CMSG_SPACE(sizeof(std::uint16_t))>;

// One message of a sendmmsg for a run of datagrams to one target, as
// segments of the first one's size when there are several.
void describe(msghdr& h, std::span<const Outgoing> run, iovec* iov, Control& control) {
    h = {};
    h.msg_name = const_cast<sockaddr*>(run[0].to.data());
    h.msg_namelen = static_cast<socklen_t>(run[0].to.size());
    h.msg_iov = iov;
    h.msg_iovlen = run.size();
    for (const auto& o : run) *iov++ = {const_cast<std::uint8_t*>(o.data.data()), o.data.size()};
    if (run.size() == 1) return;
    h.msg_control = control.data();
    h.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&h);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    const auto size = static_cast<std::uint16_t>(run[0].data.size());
    std::memcpy(CMSG_DATA(c), &size, sizeof size);
}

// sendmmsg until every datagram was tried; one that fails is skipped. Runs
// to the same target go as one segmented message (UDP_SEGMENT), which
// spares the kernel a route lookup and a trip down the stack per datagram;
// where the route refuses segmentation, they go one by one from then on.
void write_batch(int fd, std::span<const Outgoing> out, std::atomic<bool>& segment) {
    if (out.size() == 1) {
        // One datagram goes cheaper through sendto than through a batch.
        send_one(fd, out[0]);
        return;
    }
    std::array<mmsghdr, max_batch> msgs{};
    std::array<iovec, max_batch> iov{};
    std::array<Control, max_batch> control{};
    std::array<std::span<const Outgoing>, max_batch> runs;
    const bool segmented = segment.load(std::memory_order_relaxed);
    while (!out.empty()) {
        const auto chunk = out.first(std::min(out.size(), max_batch));
        std::size_t m = 0;
        for (std::size_t used = 0; used < chunk.size(); ++m) {
            runs[m] = chunk.subspan(used, segmented ? segment_run(chunk.subspan(used)) : 1);
            describe(msgs[m].msg_hdr, runs[m], &iov[used], control[m]);
            used += runs[m].size();
        }
        std::size_t done = 0;
        while (done < m) {
            const int sent = sendmmsg(fd, msgs.data() + done, static_cast<unsigned>(m - done), MSG_DONTWAIT);
            if (sent > 0) {
                done += static_cast<std::size_t>(sent);
            } else if (sent < 0 && errno == EINTR) {
                continue;
            } else {
                if (sent < 0 && (errno == EIO || errno == EINVAL) && runs[done].size() > 1) {
                    segment.store(false, std::memory_order_relaxed);
                    for (const auto& o : runs[done]) send_one(fd, o);
                }
                ++done;  // a full send buffer or an unreachable target drops it, as the network would
            }
        }
        out = out.subspan(chunk.size());
    }
}

}  // namespace

const bool UdpConn::port_sharing = true;

void UdpConn::prepare(asio::ip::udp::socket&) {}

asio::error_code UdpConn::share_port(asio::ip::udp::socket& socket) {
    asio::error_code ec;
    socket.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true), ec);
    return ec;
}

Task<Result<Datagram>> UdpConn::receive_from(std::span<std::uint8_t> buf) {
    Endpoint from;
    asio::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    std::size_t n = co_await asio::async_initiate<decltype(token), void(asio::error_code, std::size_t)>(
        [this, buf, &from](auto handler) {
            // Held past the unlock: the handler may run on another thread and
            // let go of the last owner before this lambda returns.
            const auto self = weak_from_this().lock();
            std::shared_lock lock(mu_);
            if (closed_) return complete_aborted(std::move(handler), socket_.get_executor(), std::size_t{0});
            socket_.async_receive_from(asio::buffer(buf.data(), buf.size()), from, std::move(handler));
        },
        token);
    // A receive that completes as the connection closes may carry data or
    // nothing with success: after close, every completion is a closed one.
    if (is_closed()) co_return error(std::string(errors::conn_closed));
    if (ec) co_return socket_error(ec);
    co_return Datagram{n, from};
}

Task<asio::error_code> UdpConn::wait_readable() {
    asio::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    // On an executor of several threads, a zero-byte peek rather than a
    // readiness wait: asio tries a read at once, so a datagram whose wake-up
    // another thread took just before is still seen. On one thread no wake-up
    // can come between the last read and the wait, which saves the read.
    if (one_thread_) co_return co_await wait_ready();
    co_await asio::async_initiate<decltype(token), void(asio::error_code, std::size_t)>(
        [this](auto handler) {
            // Held past the unlock: the handler may run on another thread and
            // let go of the last owner before this lambda returns.
            const auto self = weak_from_this().lock();
            std::shared_lock lock(mu_);
            if (closed_) return complete_aborted(std::move(handler), socket_.get_executor(), std::size_t{0});
            socket_.async_receive(asio::mutable_buffer(), asio::socket_base::message_peek, std::move(handler));
        },
        token);
    co_return ec;
}

Task<Result<std::size_t>> UdpConn::receive_batch(std::span<Packet> packets) {
    if (packets.empty()) co_return std::size_t{0};
    for (;;) {
        // A batch that did not fill up emptied the queue: wait first instead
        // of reading it dry once more.
        if (!batch_full_) {
            auto ec = co_await wait_readable();
            std::shared_lock lock(mu_);
            if (closed_) co_return error(std::string(errors::conn_closed));
            if (ec) co_return socket_error(ec);
        }
        int got = 0;
        int err = 0;
        std::size_t kept = 0;
        {
            std::shared_lock lock(mu_);
            if (closed_) co_return error(std::string(errors::conn_closed));
            got = read_batch(socket_.native_handle(), packets, kept);
            if (got < 0) err = errno;
            batch_full_ = got > 0 && static_cast<std::size_t>(got) == std::min(packets.size(), max_batch);
        }
        if (kept > 0) co_return kept;
        if (got < 0 && err != EAGAIN && err != EWOULDBLOCK && err != EINTR)
            co_return error(std::error_code(err, std::system_category()).message());
    }
}

void UdpConn::send_batch(std::span<const Outgoing> out) {
    std::shared_lock lock(mu_);
    if (closed_) return;
    write_batch(socket_.native_handle(), out, segment_);
}

}  // namespace brivane::turn
