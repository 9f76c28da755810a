// Relay bench: the same client load through our relay-node and through
// coturn's turnserver, on loopback, in alternating rounds. Each round
// several clients send RTP-shaped datagrams, half over channels and half in
// Send indications, to peers that echo them back. Printed per server: the
// relayed packets per second, the loss and the server's CPU time per relayed
// packet; then, for ours alone, the goodput with the offered load at twice
// the bandwidth limit. Ends with ratio lines (ours divided by coturn).
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "turn_client.h"

namespace {

using namespace brivane;
using namespace brivane::testing;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string secret = "7c2e9b1f4a6d8c0e3b5a7f9d1c3e5b7a9f1d3c5e7b9a1f3d5c7e9b1a3f5d7c9e";
const auto loopback = asio::ip::address_v4::loopback();

struct Settings {
    int rounds = 5;
    int clients = 8;
    int rate = 20000;  // datagrams a second, all clients together
    double seconds = 2.0;
    size_t payload = 160;
};

// utime + stime of a process and all its threads, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

class Server {
public:
    virtual ~Server() = default;
    virtual std::string name() const = 0;
    virtual uint16_t port() const = 0;
    virtual pid_t pid() const = 0;
};

class OurServer final : public Server {
public:
    explicit OurServer(const std::string& max_bps) {
        process_ = std::make_unique<Process>(std::vector<std::string>{
            BRIVANE_RELAY_NODE, "--port", "0", "--relay-address", "127.0.0.1", "--secret", secret, "--peers",
            "127.0.0.1", "--seconds", "3600", "--max-bps", max_bps});
        auto line = process_->wait_for_line("listening: ", milliseconds(5000));
        if (!line) throw std::runtime_error("relay-node did not start: " + process_->output());
        port_ = uint16_t(std::stoi(*line));
    }
    ~OurServer() override { process_->signal(SIGTERM); }
    std::string name() const override { return "relay-node"; }
    uint16_t port() const override { return port_; }
    pid_t pid() const override { return process_->pid(); }

private:
    std::unique_ptr<Process> process_;
    uint16_t port_ = 0;
};

bool answers_binding(uint16_t port) {
    asio::io_context io;
    asio::ip::udp::socket s(io, Endpoint(loopback, 0));
    s.non_blocking(true);
    auto req = turn::Message::make(turn::Method::binding, turn::Class::request);
    s.send_to(asio::buffer(turn::encode(req)), Endpoint(loopback, port));
    return receive_within(s, Clock::now() + milliseconds(200)).has_value();
}

class Coturn final : public Server {
public:
    Coturn() : db_("/tmp/brivane-bench-turndb-" + new_uuid_v4()) {
        asio::io_context io;
        port_ = asio::ip::udp::socket(io, Endpoint(loopback, 0)).local_endpoint().port();
        // Its own database file, and one relay thread like relay-node's one worker.
        process_ = std::make_unique<Process>(std::vector<std::string>{
            "/usr/bin/turnserver", "--listening-ip", "127.0.0.1", "--listening-port", std::to_string(port_),
            "--relay-ip", "127.0.0.1", "--min-port", "50200", "--max-port", "50400", "--use-auth-secret",
            "--static-auth-secret", secret, "--realm", "brivane-relay", "--userdb", db_, "--relay-threads", "1",
            "--no-tls", "--no-dtls", "--no-tcp", "--allow-loopback-peers", "--no-cli", "--log-file", "/dev/null",
            "--no-stdout-log"});
        for (int i = 0; i < 50 && !answers_binding(port_); ++i)
            if (!process_->running()) break;
        if (!answers_binding(port_)) throw std::runtime_error("turnserver did not start: " + process_->output());
    }
    ~Coturn() override {
        process_->signal(SIGTERM);
        process_.reset();
        std::remove(db_.c_str());
    }
    std::string name() const override { return "coturn"; }
    uint16_t port() const override { return port_; }
    pid_t pid() const override { return process_->pid(); }

private:
    std::string db_;
    std::unique_ptr<Process> process_;
    uint16_t port_ = 0;
};

struct Figures {
    double relayed_per_second = 0;
    double loss = 0;             // share of datagrams that did not come back
    double cpu_us_per_packet = 0;
    double goodput_bps = 0;      // payload bits a second that reached the peers
};

// One round: clients send to echoing peers (or, with echo off, to sinks).
Figures run_round(const Server& server, const Settings& s, bool echo) {
    asio::io_context io;
    const Endpoint address(loopback, server.port());
    const auto [user, password] = turn_credentials(secret);
    std::vector<std::unique_ptr<TurnClient>> clients;
    std::vector<asio::ip::udp::socket> peers;
    for (int i = 0; i < s.clients; ++i) {
        auto c = std::make_unique<TurnClient>(io, address);
        peers.emplace_back(io, Endpoint(loopback, 0));
        peers.back().non_blocking(true);
        if (!std::holds_alternative<Endpoint>(c->allocate(user, password)))
            throw std::runtime_error(server.name() + ": allocation failed");
        const bool ok = i % 2 == 0 ? c->channel_bind(peers.back().local_endpoint(), uint16_t(0x4001 + i))
                                   : c->create_permission(peers.back().local_endpoint());
        if (!ok) throw std::runtime_error(server.name() + ": permission failed");
        clients.push_back(std::move(c));
    }

    std::atomic<bool> sending{true};
    uint64_t sent = 0, at_peers = 0, back = 0;
    const double cpu0 = cpu_seconds(server.pid());
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.seconds));

    std::thread receiver([&] {
        std::vector<pollfd> fds;
        for (auto& p : peers) fds.push_back({p.native_handle(), POLLIN, 0});
        for (auto& c : clients) fds.push_back({c->socket().native_handle(), POLLIN, 0});
        std::vector<uint8_t> buf(65536);
        auto quiet_since = Clock::now();
        // Drains for a short while after the senders stop.
        while (sending || Clock::now() - quiet_since < milliseconds(300)) {
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            quiet_since = Clock::now();
            for (size_t i = 0; i < peers.size(); ++i) {
                for (int k = 0; k < 64; ++k) {
                    Endpoint from;
                    asio::error_code ec;
                    const size_t n = peers[i].receive_from(asio::buffer(buf), from, 0, ec);
                    if (ec) break;
                    ++at_peers;
                    if (echo) peers[i].send_to(asio::buffer(buf.data(), n), from, 0, ec);
                }
            }
            for (auto& c : clients) {
                for (int k = 0; k < 64; ++k) {
                    Endpoint from;
                    asio::error_code ec;
                    c->socket().receive_from(asio::buffer(buf), from, 0, ec);
                    if (ec) break;
                    ++back;
                }
            }
        }
    });

    // Paced in 1 ms slots, round robin over the clients.
    const double per_slot = s.rate / 1000.0;
    double due = 0;
    uint32_t seq = 0;
    for (auto slot = t0; slot < end; slot += milliseconds(1)) {
        std::this_thread::sleep_until(slot);
        due += per_slot;
        for (; due >= 1; due -= 1) {
            const size_t i = seq % clients.size();
            const auto data = rtp_datagram(seq++, s.payload);
            if (i % 2 == 0)
                clients[i]->send_channel(uint16_t(0x4001 + i), data);
            else
                clients[i]->send_indication(peers[i].local_endpoint(), data);
            ++sent;
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    sending = false;
    receiver.join();
    const double cpu = cpu_seconds(server.pid()) - cpu0;
    for (auto& c : clients) c->release();

    Figures f;
    const uint64_t relayed = at_peers + back;
    f.relayed_per_second = relayed / elapsed;
    f.loss = sent ? 1.0 - double(echo ? back : at_peers) / double(sent) : 0;
    f.cpu_us_per_packet = relayed ? cpu * 1e6 / double(relayed) : 0;
    f.goodput_bps = at_peers * s.payload * 8.0 / elapsed;
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--rounds") s.rounds = std::stoi(argv[i + 1]);
        else if (name == "--rate") s.rate = std::stoi(argv[i + 1]);
        else if (name == "--seconds") s.seconds = std::stod(argv[i + 1]);
        else if (name == "--clients") s.clients = std::stoi(argv[i + 1]);
    }
    try {
        // The lease's 10 Mbps maximum is far below what loopback carries, so
        // our server runs with the limit out of the way for the comparison.
        const std::string unlimited = "100000000000";
        std::printf("load: %d clients (channels and Send indications), %d datagrams/s of %zu bytes for %.1f s, "
                    "echoed by the peers; %d rounds; relay-node limit %s bit/s\n",
                    s.clients, s.rate, s.payload, s.seconds, s.rounds, unlimited.c_str());
        OurServer ours(unlimited);
        Coturn coturn;
        std::vector<Figures> of_ours, of_coturn;
        for (int r = 0; r < s.rounds; ++r) {
            of_ours.push_back(run_round(ours, s, true));
            of_coturn.push_back(run_round(coturn, s, true));
        }
        auto med = [](const std::vector<Figures>& v, double Figures::*field) {
            std::vector<double> values;
            for (const auto& f : v) values.push_back(f.*field);
            return median(values);
        };
        for (const auto& [name, v] : {std::pair{"relay-node", &of_ours}, std::pair{"coturn", &of_coturn}}) {
            std::printf("%-10s relayed %.0f packets/s, loss %.3f%%, cpu %.2f us per relayed packet\n", name,
                        med(*v, &Figures::relayed_per_second), 100 * med(*v, &Figures::loss),
                        med(*v, &Figures::cpu_us_per_packet));
        }

        // Twice the limit: each relayed datagram is paid for in and out.
        const uint64_t limit = 4'000'000;
        Settings over = s;
        over.rounds = 1;
        over.payload = 1000;
        over.seconds = 3;
        over.clients = 4;
        const double cost_bits = 2.0 * (over.payload + 4 + 64) * 8;  // ChannelData framing, both legs
        const double allowed_per_second = double(limit) / cost_bits;
        over.rate = int(2 * allowed_per_second);
        OurServer limited(std::to_string(limit));
        const Figures g = run_round(limited, over, false);
        const double allowed_goodput = allowed_per_second * over.payload * 8;
        std::printf("relay-node at %d datagrams/s of %zu bytes (twice its %llu bit/s limit): goodput %.0f bit/s "
                    "of payload, %.0f%% of what the limit allows\n",
                    over.rate, over.payload, static_cast<unsigned long long>(limit), g.goodput_bps,
                    100 * g.goodput_bps / allowed_goodput);

        std::printf("ratio cpu per relayed packet: %.3f\n",
                    med(of_ours, &Figures::cpu_us_per_packet) / med(of_coturn, &Figures::cpu_us_per_packet));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench/relay: %s\n", e.what());
        return 1;
    }
    return 0;
}
