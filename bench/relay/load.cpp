#include "load.h"

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

namespace brivane::bench {
namespace {

using Clock = std::chrono::steady_clock;
using turn::Endpoint;

constexpr size_t burst = 32;
// Where the send stamp sits in the RTP datagram: just after its header.
constexpr size_t stamp_in_rtp = 12;
constexpr size_t no_stamp = SIZE_MAX;
// Delays in tenths of a microsecond up to 10 ms, then in steps of 10 us up
// to a second; longer ones share the last bucket.
constexpr int64_t fine_ns = 10'000'000;
constexpr size_t fine_buckets = fine_ns / 100;
constexpr size_t delay_buckets = fine_buckets + (1'000'000'000 - fine_ns) / 10'000 + 1;

size_t bucket_of(int64_t ns) {
    if (ns < fine_ns) return size_t(ns / 100);
    return std::min(delay_buckets - 1, fine_buckets + size_t((ns - fine_ns) / 10'000));
}

double microseconds_of(size_t bucket) {
    if (bucket < fine_buckets) return double(bucket) / 10;
    return double(fine_ns) / 1000 + double(bucket - fine_buckets) * 10;
}

cpu_set_t set_of(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    return set;
}

int64_t wall_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// What one sender process reports, in memory shared with the bench.
struct Report {
    uint64_t sent = 0;
    uint64_t received = 0;
    uint64_t received_bytes = 0;
    double elapsed = 0;
    uint64_t delays[delay_buckets];
};

// One socket's datagram, sent `count` times to `to` with one system call per
// burst, each copy stamped with the time of its call; how many the socket took.
struct Sender {
    int fd;
    Endpoint to;
    std::vector<uint8_t> copies;  // burst copies of the datagram, one after the other
    size_t size;
    size_t stamp_at;
    double due;  // datagrams owed, a fraction of one included

    uint64_t send(size_t count) {
        std::array<mmsghdr, burst> msgs{};
        std::array<iovec, burst> iov{};
        uint64_t sent = 0;
        while (count > 0) {
            const size_t n = std::min(count, burst);
            const int64_t now = wall_ns();
            for (size_t i = 0; i < n; ++i) {
                uint8_t* d = copies.data() + i * size;
                std::memcpy(d + stamp_at, &now, sizeof now);
                iov[i] = {d, size};
                msgs[i].msg_hdr = {};
                msgs[i].msg_hdr.msg_name = const_cast<sockaddr*>(to.data());
                msgs[i].msg_hdr.msg_namelen = socklen_t(to.size());
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
            }
            const int r = sendmmsg(fd, msgs.data(), unsigned(n), MSG_DONTWAIT);
            if (r <= 0) break;  // a full socket buffer: the rest of this burst is not offered
            sent += uint64_t(r);
            count -= size_t(r);
        }
        return sent;
    }
};

struct Arrivals {
    int fd;
    size_t stamp_at;  // no_stamp where the framing hides it
};

// Counts what comes out of the relay on these sockets until `sending` ends
// and they have been quiet for a moment, with each stamped datagram's delay
// from its send stamp to the kernel's receive stamp.
void count_arrivals(const std::vector<Arrivals>& sockets, int cpu, const std::atomic<bool>& sending, Report& r) {
    if (cpu >= 0) pin_thread({cpu});
    std::vector<pollfd> fds;
    for (const auto& s : sockets) fds.push_back({s.fd, POLLIN, 0});
    std::array<mmsghdr, burst> msgs{};
    std::vector<std::array<uint8_t, 2048>> bufs(burst);
    std::array<std::array<char, CMSG_SPACE(sizeof(timespec))>, burst> control{};
    std::array<iovec, burst> iov{};
    auto quiet_since = Clock::now();
    while (sending || Clock::now() - quiet_since < std::chrono::milliseconds(200)) {
        if (poll(fds.data(), fds.size(), 20) <= 0) continue;
        quiet_since = Clock::now();
        for (size_t k = 0; k < fds.size(); ++k) {
            if (!(fds[k].revents & POLLIN)) continue;
            const size_t stamp_at = sockets[k].stamp_at;
            for (;;) {
                for (size_t i = 0; i < burst; ++i) {
                    iov[i] = {bufs[i].data(), bufs[i].size()};
                    msgs[i].msg_hdr = {};
                    msgs[i].msg_hdr.msg_iov = &iov[i];
                    msgs[i].msg_hdr.msg_iovlen = 1;
                    msgs[i].msg_hdr.msg_control = control[i].data();
                    msgs[i].msg_hdr.msg_controllen = control[i].size();
                }
                const int got = recvmmsg(fds[k].fd, msgs.data(), burst, MSG_DONTWAIT, nullptr);
                if (got <= 0) break;
                const int64_t read_at = wall_ns();
                r.received += uint64_t(got);
                for (size_t i = 0; i < size_t(got); ++i) {
                    const size_t len = msgs[i].msg_len;
                    r.received_bytes += len;
                    if (stamp_at == no_stamp || len < stamp_at + sizeof(int64_t)) continue;
                    int64_t sent_at = 0, arrived = read_at;
                    std::memcpy(&sent_at, bufs[i].data() + stamp_at, sizeof sent_at);
                    for (cmsghdr* c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c; c = CMSG_NXTHDR(&msgs[i].msg_hdr, c)) {
                        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
                        timespec ts{};
                        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                        arrived = int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
                    }
                    if (arrived < sent_at || sent_at == 0) continue;
                    ++r.delays[bucket_of(arrived - sent_at)];
                }
            }
        }
    }
}

// The value below which a share q of the counted delays lie, in microseconds.
double percentile(const std::vector<uint64_t>& hist, uint64_t total, double q) {
    if (total == 0) return 0;
    const auto want = uint64_t(q * double(total));
    uint64_t seen = 0;
    for (size_t i = 0; i < hist.size(); ++i) {
        seen += hist[i];
        if (seen > want) return microseconds_of(i);
    }
    return microseconds_of(hist.size() - 1);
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
    size_t client_stamp = 0;           // where the stamp sits in from_client
};

Load::Load(const Endpoint& server, const std::string& secret, const LoadSettings& settings) : settings_(settings) {
    if (settings_.processes.empty()) settings_.processes.push_back({});
    const auto [user, password] = testing::turn_credentials(secret);
    const auto rtp = testing::rtp_datagram(1, std::max(settings.datagram, stamp_in_rtp + sizeof(int64_t)));
    for (int i = 0; i < settings.clients; ++i) {
        auto leg = std::make_unique<Leg>(io_, server);
        auto r = leg->client.allocate(user, password);
        // The port may be one an earlier load's client had, whose allocation
        // the server still keeps: another port then.
        for (int retry = 0; retry < 3; ++retry) {
            const auto* f = std::get_if<testing::TurnClient::Failure>(&r);
            if (!f || f->code != 437) break;
            leg = std::make_unique<Leg>(io_, server);
            r = leg->client.allocate(user, password);
        }
        if (const auto* f = std::get_if<testing::TurnClient::Failure>(&r))
            throw std::runtime_error("allocation " + std::to_string(i + 1) + " refused: " + std::to_string(f->code) +
                                     " " + f->reason);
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
        // The RTP datagram is the last thing in either framing (its size keeps
        // it free of padding).
        leg->client_stamp = leg->from_client.size() - rtp.size() + stamp_in_rtp;
        leg->from_peer = rtp;
        // What the load's own sockets drop would count as the server's loss.
        leg->peer.set_option(asio::socket_base::receive_buffer_size(4 << 20));
        leg->client.socket().set_option(asio::socket_base::receive_buffer_size(4 << 20));
        const int on = 1;
        for (int fd : {leg->peer.native_handle(), leg->client.socket().native_handle()})
            setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        legs_.push_back(std::move(leg));
    }
}

Load::~Load() {
    for (auto& leg : legs_) leg->client.release();
}

LoadFigures Load::run() {
    const size_t processes = settings_.processes.size();
    const size_t report_bytes = sizeof(Report) * processes;
    void* shared = mmap(nullptr, report_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) throw std::runtime_error("no memory for the load's reports");
    auto* reports = static_cast<Report*>(shared);

    const size_t sockets = legs_.size() * (settings_.both_ways ? 2 : 1);
    const double per_socket_per_ms = settings_.rate / 1000.0 / double(sockets);
    // Every process starts sending at the same moment.
    const auto start = Clock::now() + std::chrono::milliseconds(50);
    const auto length = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings_.seconds));

    std::vector<pid_t> children;
    for (size_t p = 0; p < processes; ++p) {
        const pid_t pid = fork();
        if (pid < 0) break;
        if (pid > 0) {
            children.push_back(pid);
            continue;
        }
        // The child: the legs p, p + processes, ... are its own.
        int status = 0;
        try {
            Report& r = reports[p];
            const LoadCores cores = settings_.processes[p];
            std::vector<Sender> senders;
            std::vector<Arrivals> arrivals;
            // Each socket owes its datagrams from its own phase of the slot
            // cycle, so that paced sends spread over the slots.
            auto add = [&](int fd, const Endpoint& to, const std::vector<uint8_t>& data, size_t stamp_at) {
                const double phase = double(senders.size() * processes + p) / double(sockets);
                std::vector<uint8_t> copies;
                for (size_t i = 0; i < burst; ++i) copies.insert(copies.end(), data.begin(), data.end());
                senders.push_back(Sender{fd, to, std::move(copies), data.size(), stamp_at, phase});
            };
            for (size_t i = p; i < legs_.size(); i += processes) {
                Leg& leg = *legs_[i];
                const int client = leg.client.socket().native_handle(), peer = leg.peer.native_handle();
                add(client, leg.server, leg.from_client, leg.client_stamp);
                if (settings_.both_ways) add(peer, leg.relayed, leg.from_peer, stamp_in_rtp);
                arrivals.push_back({peer, stamp_in_rtp});
                arrivals.push_back({client, settings_.channels ? 4 + stamp_in_rtp : no_stamp});
            }
            std::atomic<bool> sending{true};
            // The receiving thread inherits it.
            first_in_line(0);
            std::thread receiver(count_arrivals, std::cref(arrivals), cores.receive, std::cref(sending), std::ref(r));
            if (cores.send >= 0) pin_thread({cores.send});
            std::this_thread::sleep_until(start);
            const auto end = start + length;
            for (auto slot = start; Clock::now() < end;) {
                if (settings_.rate > 0) {
                    std::this_thread::sleep_until(slot);
                    slot += std::chrono::milliseconds(1);
                }
                for (auto& s : senders) {
                    size_t count = burst;
                    if (settings_.rate > 0) {
                        s.due += per_socket_per_ms;
                        count = size_t(s.due);
                        s.due -= double(count);
                    }
                    if (count) r.sent += s.send(count);
                }
            }
            r.elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            sending = false;
            receiver.join();
        } catch (...) {
            status = 1;
        }
        _exit(status);
    }

    bool failed = children.size() != processes;
    for (pid_t c : children) {
        int status = 0;
        while (waitpid(c, &status, 0) < 0 && errno == EINTR) {
        }
        failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    LoadFigures f;
    std::vector<uint64_t> hist(delay_buckets, 0);
    for (size_t p = 0; p < processes && !failed; ++p) {
        const Report& r = reports[p];
        f.sent += r.sent;
        f.received += r.received;
        f.received_bytes += r.received_bytes;
        f.elapsed = std::max(f.elapsed, r.elapsed);
        for (size_t i = 0; i < delay_buckets; ++i) {
            hist[i] += r.delays[i];
            f.delays += r.delays[i];
        }
    }
    munmap(shared, report_bytes);
    if (failed) throw std::runtime_error("a sender process of the load failed");
    f.delay_median_us = percentile(hist, f.delays, 0.5);
    f.delay_p99_us = percentile(hist, f.delays, 0.99);
    return f;
}

void pin_thread(const std::vector<int>& cpus) {
    const cpu_set_t set = set_of(cpus);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

namespace {

template <class Each>
void each_thread(pid_t pid, Each each) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') each(pid_t(std::stoi(e->d_name)));
    closedir(d);
}

}  // namespace

void pin_process(pid_t pid, const std::vector<int>& cpus) {
    const cpu_set_t set = set_of(cpus);
    each_thread(pid, [&](pid_t tid) { sched_setaffinity(tid, sizeof set, &set); });
}

void first_in_line(pid_t tid) { setpriority(PRIO_PROCESS, id_t(tid), -20); }

void realtime_process(pid_t pid) {
    const sched_param lowest{sched_get_priority_min(SCHED_RR)};
    each_thread(pid, [&](pid_t tid) { sched_setscheduler(tid, SCHED_RR, &lowest); });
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
    // Each thread's time on a core in nanoseconds, from the scheduler (the
    // task clock): finer than the clock ticks of /proc/<pid>/stat.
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
