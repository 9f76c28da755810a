// Relay bench: our relay-node beside coturn's turnserver under the same
// RTP-shaped load on loopback, in alternating rounds (medians). First each
// with one relay thread on one core, at 20k, 100k and 200k relayed datagrams
// a second and as fast as the load goes, over channels, then with Send
// indications; then ours with its thread pool beside coturn's default on the
// same few cores; then ours at twice a bandwidth limit. Prints, per load,
// datagrams relayed a second, loss and the server's CPU time per relayed
// datagram, and ends with ratio lines (ours over coturn, lower is better).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "load.h"
#include "process.h"

namespace {

using namespace brivane;
using namespace brivane::bench;
using namespace brivane::testing;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string secret = "7c2e9b1f4a6d8c0e3b5a7f9d1c3e5b7a9f1d3c5e7b9a1f3d5c7e9b1a3f5d7c9e";
const auto loopback = asio::ip::address_v4::loopback();

struct Options {
    int rounds = 3;
    double seconds = 2;
};

class Server {
public:
    virtual ~Server() {
        if (process_) process_->signal(SIGTERM);
    }
    virtual std::string name() const = 0;
    uint16_t port() const { return port_; }
    pid_t pid() const { return process_->pid(); }

protected:
    std::unique_ptr<Process> process_;
    uint16_t port_ = 0;
};

class OurServer final : public Server {
public:
    OurServer(const std::string& max_bps, unsigned threads) {
        process_ = std::make_unique<Process>(std::vector<std::string>{
            BRIVANE_RELAY_NODE, "--port", "0", "--relay-address", "127.0.0.1", "--secret", secret, "--peers",
            "127.0.0.1", "--seconds", "3600", "--max-bps", max_bps, "--threads", std::to_string(threads)});
        auto line = process_->wait_for_line("listening: ", milliseconds(5000));
        if (!line) throw std::runtime_error("relay-node did not start: " + process_->output());
        port_ = uint16_t(std::stoi(*line));
    }
    std::string name() const override { return "relay-node"; }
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
    // threads 0: its default, one relay thread per core.
    explicit Coturn(unsigned threads) : db_("/tmp/brivane-bench-turndb-" + new_uuid_v4()) {
        asio::io_context io;
        port_ = asio::ip::udp::socket(io, Endpoint(loopback, 0)).local_endpoint().port();
        std::vector<std::string> args{
            "/usr/bin/turnserver", "--listening-ip", "127.0.0.1", "--listening-port", std::to_string(port_),
            "--relay-ip", "127.0.0.1", "--min-port", "50200", "--max-port", "50400", "--use-auth-secret",
            "--static-auth-secret", secret, "--realm", "brivane-relay", "--userdb", db_, "--no-tls", "--no-dtls",
            "--no-tcp", "--allow-loopback-peers", "--no-cli", "--log-file", "/dev/null", "--no-stdout-log"};
        if (threads != 0) args.insert(args.end(), {"--relay-threads", std::to_string(threads)});
        process_ = std::make_unique<Process>(args);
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

private:
    std::string db_;
};

struct Figures {
    double offered_per_second = 0;  // what the load got into its sockets
    double relayed_per_second = 0;
    double loss = 0;
    double cpu_us = 0;  // server CPU per relayed datagram
    double goodput_bps = 0;
};

Figures measure(const Server& server, const LoadSettings& load) {
    Load l(Endpoint(loopback, server.port()), secret, load);
    const double cpu0 = cpu_seconds(server.pid());
    const LoadFigures got = l.run();
    const double cpu = cpu_seconds(server.pid()) - cpu0;
    Figures f;
    f.offered_per_second = double(got.sent) / got.elapsed;
    f.relayed_per_second = double(got.received) / got.elapsed;
    f.loss = got.sent ? std::max(0.0, 1.0 - double(got.received) / double(got.sent)) : 0;
    f.cpu_us = got.received ? cpu * 1e6 / double(got.received) : 0;
    f.goodput_bps = double(got.received_bytes) * 8 / got.elapsed;
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Medians {
    Figures ours, anchor;
};

// Alternating rounds of the same load through both servers.
Medians compare(const Server& ours, const Server& anchor, const LoadSettings& load, const Options& o) {
    std::vector<Figures> a, b;
    // Who goes first changes each round, so that neither always meets a
    // cold core or the other's leftovers.
    for (int r = 0; r < o.rounds; ++r) {
        if (r % 2 == 0) {
            a.push_back(measure(ours, load));
            b.push_back(measure(anchor, load));
        } else {
            b.push_back(measure(anchor, load));
            a.push_back(measure(ours, load));
        }
    }
    auto med = [](const std::vector<Figures>& v) {
        Figures m;
        for (auto field : {&Figures::offered_per_second, &Figures::relayed_per_second, &Figures::loss,
                           &Figures::cpu_us, &Figures::goodput_bps}) {
            std::vector<double> values;
            for (const auto& f : v) values.push_back(f.*field);
            m.*field = median(values);
        }
        return m;
    };
    return {med(a), med(b)};
}

void print(const std::string& label, const std::string& name, const Figures& f) {
    std::printf("  %-20s %-10s offered %7.0f/s  relayed %7.0f/s  loss %6.2f%%  cpu %5.2f us per relayed datagram\n",
                label.c_str(), name.c_str(), f.offered_per_second, f.relayed_per_second, 100 * f.loss, f.cpu_us);
}

std::string rate_label(double rate) { return rate > 0 ? std::to_string(int(rate / 1000)) + "k/s" : "unpaced"; }

// Which cores go to what: the server alone on some, the load's sender and
// receiver on two others. Says so when the machine has too few.
struct Cores {
    std::vector<int> one_core_server, pool_server;
    int send = -1, receive = -1;
};

Cores plan_cores() {
    const auto cpus = allowed_cpus();
    Cores c;
    std::printf("cores: %zu available to the bench", cpus.size());
    if (cpus.size() >= 4) {
        // Core 0 takes the system's chores; the others are ours.
        c.one_core_server = {cpus[1]};
        c.send = cpus[2];
        c.receive = cpus[3];
        // The pools get four cores of their own when there are.
        if (cpus.size() >= 8) c.pool_server.assign(cpus.begin() + 4, cpus.begin() + 8);
        std::printf("; one-thread servers pinned to core %d, load sender to %d, receiver to %d; pool servers ",
                    c.one_core_server[0], c.send, c.receive);
        if (c.pool_server.empty()) std::printf("not pinned (fewer than 8 cores)");
        for (int p : c.pool_server) std::printf("%s%d", p == c.pool_server[0] ? "to " : ",", p);
        std::printf("\n");
    } else {
        std::printf(": too few to pin the server and the load apart, nothing pinned; figures are rough\n");
    }
    return c;
}

// Other work on the machine shows in the figures: said before and after.
void print_machine_load(const char* when) {
    std::ifstream loadavg("/proc/loadavg");
    std::string one, five;
    loadavg >> one >> five;
    std::printf("machine load average %s: %s (1 min), %s (5 min)\n", when, one.c_str(), five.c_str());
}

void pin(const Server& s, const std::vector<int>& cpus) {
    if (!cpus.empty()) pin_process(s.pid(), cpus);
}

// The lease's 10 Mbps maximum is far below what loopback carries: the
// comparisons run with the limit out of the way.
const std::string unlimited = "100000000000";

class Ratios {
public:
    void add(const std::string& what, double value) {
        char line[160];
        std::snprintf(line, sizeof line, "ratio %s: %.3f", what.c_str(), value);
        lines_.push_back(line);
    }
    void print() const {
        for (const auto& l : lines_) std::printf("%s\n", l.c_str());
    }

private:
    std::vector<std::string> lines_;
};

void one_core(const LoadSettings& base, const Cores& cores, const Options& o, Ratios& ratios) {
    std::printf("one relay thread on one core, over channels:\n");
    OurServer ours(unlimited, 1);
    Coturn coturn(1);
    pin(ours, cores.one_core_server);
    pin(coturn, cores.one_core_server);
    for (double rate : {20000.0, 100000.0, 200000.0, 0.0}) {
        LoadSettings load = base;
        load.rate = rate;
        const auto m = compare(ours, coturn, load, o);
        print(rate_label(rate), ours.name(), m.ours);
        print(rate_label(rate), coturn.name(), m.anchor);
        ratios.add("cpu per relayed datagram at " + rate_label(rate), m.ours.cpu_us / m.anchor.cpu_us);
        if (rate == 0)
            ratios.add("one-core maximum, coturn over ours", m.anchor.relayed_per_second / m.ours.relayed_per_second);
    }
    std::printf("one relay thread on one core, Send and Data indications:\n");
    LoadSettings load = base;
    load.rate = 100000;
    load.channels = false;
    const auto m = compare(ours, coturn, load, o);
    print("indications 100k/s", ours.name(), m.ours);
    print("indications 100k/s", coturn.name(), m.anchor);
    ratios.add("cpu per relayed datagram with indications at 100k/s", m.ours.cpu_us / m.anchor.cpu_us);
}

void pools(const LoadSettings& base, const Cores& cores, const Options& o, Ratios& ratios) {
    const unsigned threads = unsigned(std::max<size_t>(cores.pool_server.size(), 2));
    std::printf("pools: relay-node with %u threads beside coturn's default, on the same cores:\n", threads);
    OurServer ours(unlimited, threads);
    Coturn coturn(0);
    pin(ours, cores.pool_server);
    pin(coturn, cores.pool_server);
    for (double rate : {400000.0, 0.0}) {
        LoadSettings load = base;
        load.rate = rate;
        const auto m = compare(ours, coturn, load, o);
        print("pool " + rate_label(rate), ours.name(), m.ours);
        print("pool " + rate_label(rate), coturn.name(), m.anchor);
        ratios.add("cpu per relayed datagram with the pools at " + rate_label(rate), m.ours.cpu_us / m.anchor.cpu_us);
    }
}

// Twice the limit, one way: each datagram is paid for in and out.
void over_the_limit(const LoadSettings& base, const Cores& cores) {
    const uint64_t limit = 4'000'000;
    LoadSettings load = base;
    load.both_ways = false;
    load.clients = 4;
    load.datagram = 1000;
    const double cost_bits = 2.0 * double(load.datagram + 4 + 64) * 8;
    const double allowed_per_second = double(limit) / cost_bits;
    load.rate = 2 * allowed_per_second;
    OurServer limited(std::to_string(limit), 1);
    pin(limited, cores.one_core_server);
    const Figures g = measure(limited, load);
    const double allowed_goodput = allowed_per_second * double(load.datagram) * 8;
    std::printf("relay-node at twice its %llu bit/s limit: goodput %.0f bit/s, %.0f%% of what the limit allows\n",
                static_cast<unsigned long long>(limit), g.goodput_bps, 100 * g.goodput_bps / allowed_goodput);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--rounds") o.rounds = std::clamp(std::stoi(argv[i + 1]), 1, 9);
        else if (name == "--seconds") o.seconds = std::clamp(std::stod(argv[i + 1]), 0.2, 10.0);
    }
    try {
        const Cores cores = plan_cores();
        print_machine_load("before");
        LoadSettings base;
        base.seconds = o.seconds;
        base.send_cpu = cores.send;
        base.receive_cpu = cores.receive;
        std::printf("load: %d clients, each with a peer, both sending %zu-byte RTP datagrams through the relay; "
                    "%d rounds of %.1f s, medians\n",
                    base.clients, base.datagram, o.rounds, o.seconds);
        Ratios ratios;
        one_core(base, cores, o, ratios);
        pools(base, cores, o, ratios);
        over_the_limit(base, cores);
        print_machine_load("after");
        ratios.print();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench/relay: %s\n", e.what());
        return 1;
    }
    return 0;
}
