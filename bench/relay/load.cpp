#include "load.h"

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace brivane::bench {
namespace {

using Clock = std::chrono::steady_clock;
using turn::Endpoint;

constexpr size_t burst = 32;

cpu_set_t set_of(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    return set;
}

// One datagram, sent `count` times to `to` with one system call per burst;
// how many the socket took.
uint64_t send_copies(int fd, const std::vector<uint8_t>& data, const Endpoint& to, size_t count) {
    std::array<mmsghdr, burst> msgs{};
    iovec iov{const_cast<uint8_t*>(data.data()), data.size()};
    uint64_t sent = 0;
    while (count > 0) {
        const size_t n = std::min(count, burst);
        for (size_t i = 0; i < n; ++i) {
            msgs[i].msg_hdr = {};
            msgs[i].msg_hdr.msg_name = const_cast<sockaddr*>(to.data());
            msgs[i].msg_hdr.msg_namelen = socklen_t(to.size());
            msgs[i].msg_hdr.msg_iov = &iov;
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int r = sendmmsg(fd, msgs.data(), unsigned(n), MSG_DONTWAIT);
        if (r <= 0) break;  // a full socket buffer: the rest of this burst is not offered
        sent += uint64_t(r);
        count -= size_t(r);
    }
    return sent;
}

}  // namespace

struct Load::Leg {
    Leg(asio::io_context& io, const Endpoint& server)
        : client(io, server), peer(testing::outside_relay_ports(io, asio::ip::address_v4::loopback())) {
        peer.non_blocking(true);
    }
    testing::TurnClient client;
    asio::ip::udp::socket peer;
    Endpoint relayed;
    Endpoint server;
    std::vector<uint8_t> from_client;  // framed for the server
    std::vector<uint8_t> from_peer;    // plain RTP
};

Load::Load(const Endpoint& server, const std::string& secret, const LoadSettings& settings) : settings_(settings) {
    const auto [user, password] = testing::turn_credentials(secret);
    const auto rtp = testing::rtp_datagram(1, settings.datagram);
    for (int i = 0; i < settings.clients; ++i) {
        auto leg = std::make_unique<Leg>(io_, server);
        auto r = leg->client.allocate(user, password);
        if (!std::holds_alternative<Endpoint>(r)) throw std::runtime_error("allocation refused");
        leg->relayed = std::get<Endpoint>(r);
        leg->server = server;
        const auto channel = uint16_t(0x4001 + i);
        const Endpoint peer = leg->peer.local_endpoint();
        if (settings.channels) {
            if (!leg->client.channel_bind(peer, channel)) throw std::runtime_error("channel refused");
            leg->from_client = turn::encode_channel_data(channel, rtp);
        } else {
            if (!leg->client.create_permission(peer)) throw std::runtime_error("permission refused");
            auto m = turn::Message::make(turn::Method::send, turn::Class::indication);
            m.add_xor_address(turn::attr::xor_peer_address, peer);
            m.add(turn::attr::data, rtp);
            leg->from_client = turn::encode(m);
        }
        leg->from_peer = rtp;
        // What the load's own sockets drop would count as the server's loss.
        leg->peer.set_option(asio::socket_base::receive_buffer_size(4 << 20));
        leg->client.socket().set_option(asio::socket_base::receive_buffer_size(4 << 20));
        legs_.push_back(std::move(leg));
    }
}

Load::~Load() {
    for (auto& leg : legs_) leg->client.release();
}

namespace {

// Counts what comes out of the relay on every socket until `sending` ends
// and the sockets have been quiet for a moment.
void count_arrivals(const std::vector<int>& sockets, int cpu, const std::atomic<bool>& sending, LoadFigures& f) {
    if (cpu >= 0) pin_thread({cpu});
    std::vector<pollfd> fds;
    for (int fd : sockets) fds.push_back({fd, POLLIN, 0});
    std::array<mmsghdr, burst> msgs{};
    std::vector<std::array<uint8_t, 2048>> bufs(burst);
    std::array<iovec, burst> iov{};
    auto quiet_since = Clock::now();
    while (sending || Clock::now() - quiet_since < std::chrono::milliseconds(200)) {
        if (poll(fds.data(), fds.size(), 20) <= 0) continue;
        quiet_since = Clock::now();
        for (auto& p : fds) {
            if (!(p.revents & POLLIN)) continue;
            for (;;) {
                for (size_t i = 0; i < burst; ++i) {
                    iov[i] = {bufs[i].data(), bufs[i].size()};
                    msgs[i].msg_hdr = {};
                    msgs[i].msg_hdr.msg_iov = &iov[i];
                    msgs[i].msg_hdr.msg_iovlen = 1;
                }
                const int r = recvmmsg(p.fd, msgs.data(), burst, MSG_DONTWAIT, nullptr);
                if (r <= 0) break;
                f.received += uint64_t(r);
                for (int i = 0; i < r; ++i) f.received_bytes += msgs[size_t(i)].msg_len;
            }
        }
    }
}

}  // namespace

LoadFigures Load::run() {
    LoadFigures f, arrivals;
    std::atomic<bool> sending{true};
    std::vector<int> sockets;
    for (auto& leg : legs_) {
        sockets.push_back(leg->peer.native_handle());
        sockets.push_back(leg->client.socket().native_handle());
    }
    std::thread receiver(count_arrivals, sockets, settings_.receive_cpu, std::cref(sending), std::ref(arrivals));

    if (settings_.send_cpu >= 0) pin_thread({settings_.send_cpu});
    const size_t senders = legs_.size() * (settings_.both_ways ? 2 : 1);
    const double per_socket_per_ms = settings_.rate / 1000.0 / double(senders);
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings_.seconds));
    double due = 0;
    for (auto slot = t0; Clock::now() < end;) {
        size_t count = burst;
        if (settings_.rate > 0) {
            std::this_thread::sleep_until(slot);
            slot += std::chrono::milliseconds(1);
            due += per_socket_per_ms;
            count = size_t(due);
            due -= double(count);
        }
        for (auto& leg : legs_) {
            f.sent += send_copies(leg->client.socket().native_handle(), leg->from_client, leg->server, count);
            if (settings_.both_ways)
                f.sent += send_copies(leg->peer.native_handle(), leg->from_peer, leg->relayed, count);
        }
    }
    f.elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    sending = false;
    receiver.join();
    f.received = arrivals.received;
    f.received_bytes = arrivals.received_bytes;
    return f;
}

void pin_thread(const std::vector<int>& cpus) {
    const cpu_set_t set = set_of(cpus);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

void pin_process(pid_t pid, const std::vector<int>& cpus) {
    const cpu_set_t set = set_of(cpus);
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') sched_setaffinity(pid_t(std::stoi(e->d_name)), sizeof set, &set);
    closedir(d);
}

std::vector<int> allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> out;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) out.push_back(c);
    return out;
}

double cpu_seconds(pid_t pid) {
    // Each thread's time on a core in nanoseconds, from the scheduler: finer
    // than the clock ticks of /proc/<pid>/stat.
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    double total = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(dir + "/" + e->d_name + "/schedstat");
        double ns = 0;
        if (in >> ns) total += ns / 1e9;
    }
    closedir(d);
    return total;
}

}  // namespace brivane::bench
