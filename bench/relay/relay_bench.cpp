// Relay bench: our relay-node beside coturn's turnserver under the same
// RTP-shaped load on loopback, offered by several sender processes on cores
// of their own, in alternating rounds (medians). First each with one relay
// thread on one core, at 20k, 100k and 200k relayed datagrams a second and as
// fast as the load goes, over channels, then with Send indications; then two
// relay threads of ours on two cores beside coturn's default on the same two;
// then a quiet relay (a few calls' worth of allocations and traffic) for its
// CPU time a second; then ours at twice a bandwidth limit. Prints, per load,
// the rate it reached, datagrams relayed a second, loss, the server's CPU
// time per relayed datagram and the delay it adds, and ends with ratio lines
// (ours over coturn, lower is better), or why a row gives none.
#include <algorithm>
#include <cmath>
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
    double quiet_seconds = 30;  // for each server, over its rounds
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
        port_ = outside_relay_ports(io, loopback).local_endpoint().port();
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
    double cpu_per_second = 0;  // server CPU seconds per second
    double goodput_bps = 0;
    double delay_median_us = 0;
    double delay_p99_us = 0;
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
    f.cpu_per_second = cpu / got.elapsed;
    f.goodput_bps = double(got.received_bytes) * 8 / got.elapsed;
    f.delay_median_us = got.delay_median_us;
    f.delay_p99_us = got.delay_p99_us;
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
                           &Figures::cpu_us, &Figures::cpu_per_second, &Figures::goodput_bps,
                           &Figures::delay_median_us, &Figures::delay_p99_us}) {
            std::vector<double> values;
            for (const auto& f : v) values.push_back(f.*field);
            m.*field = median(values);
        }
        return m;
    };
    return {med(a), med(b)};
}

void print(const std::string& label, const std::string& name, const Figures& f) {
    std::printf("  %-20s %-10s offered %7.0f/s  relayed %7.0f/s  loss %6.2f%%  cpu %5.2f us per relayed datagram"
                " (%4.2f cores)  delay median %7.1f us, p99 %7.1f us\n",
                label.c_str(), name.c_str(), f.offered_per_second, f.relayed_per_second, 100 * f.loss, f.cpu_us,
                f.cpu_per_second, f.delay_median_us, f.delay_p99_us);
}

std::string rate_label(double rate) { return rate > 0 ? std::to_string(int(rate / 1000)) + "k/s" : "unpaced"; }

// Which cores go to what: the one-thread servers alone on one, the pools on
// two others, and each sender process of the load on a pair of its own.
// Says so when the machine has too few.
struct Cores {
    std::vector<int> one_core_server, pool_server;
    std::vector<LoadCores> load{LoadCores{}};
};

constexpr size_t max_load_processes = 5;

std::string list(const std::vector<int>& cpus) {
    std::string s;
    for (int c : cpus) s += (s.empty() ? "" : ",") + std::to_string(c);
    return s;
}

Cores plan_cores() {
    const auto cpus = allowed_cpus();
    Cores c;
    std::printf("cores: %zu available to the bench", cpus.size());
    if (cpus.size() < 6) {
        std::printf(": too few to pin the servers and the load apart, nothing pinned, one sender process; "
                    "figures are rough\n");
        return c;
    }
    // Core 0 takes the system's chores; the others are ours.
    c.one_core_server = {cpus[1]};
    c.pool_server = {cpus[2], cpus[3]};
    c.load.clear();
    for (size_t i = 4; i + 1 < cpus.size() && c.load.size() < max_load_processes; i += 2)
        c.load.push_back({cpus[i], cpus[i + 1]});
    std::printf("; one-thread servers pinned to core %d, pools to cores %s; %zu load processes, sending and "
                "receiving on cores",
                c.one_core_server[0], list(c.pool_server).c_str(), c.load.size());
    for (const auto& l : c.load) std::printf(" %d/%d", l.send, l.receive);
    std::printf("; servers at real-time priority and load at nice -20, ahead of other work on those cores\n");
    return c;
}

// Other work on the machine shows in the figures: said before and after.
void print_machine_load(const char* when) {
    std::ifstream loadavg("/proc/loadavg");
    std::string one, five;
    loadavg >> one >> five;
    std::printf("machine load average %s: %s (1 min), %s (5 min)\n", when, one.c_str(), five.c_str());
}

// Pins a server to its cores and puts it ahead of other work there.
void place(const Server& s, const std::vector<int>& cpus) {
    if (!cpus.empty()) pin_process(s.pid(), cpus);
    realtime_process(s.pid());
}

// The lease's 10 Mbps maximum is far below what loopback carries: the
// comparisons run with the limit out of the way.
const std::string unlimited = "100000000000";

// A paced load reached its rate when the sockets took nearly all of it.
// Enough sender processes for a paced rate (one sends some 100k datagrams a
// second at ease), all of them for an unpaced load: more senders than a rate
// needs only spread its arrivals thinner, which costs every server more
// wake-ups per datagram.
LoadSettings at_rate(const LoadSettings& base, double rate) {
    LoadSettings load = base;
    load.rate = rate;
    if (rate > 0) load.processes.resize(std::min(load.processes.size(), size_t(std::ceil(rate / 100000))));
    return load;
}

bool reached(const Figures& f, double rate) { return rate <= 0 || f.offered_per_second >= 0.97 * rate; }
// An unpaced load found the server's maximum when the server dropped a steady
// share of it (a paced load below the maximum loses none).
bool saturated(const Figures& f) { return f.loss >= 0.02; }
// Less than this share lost counts as none.
constexpr double lossless = 0.001;

class Ratios {
public:
    void add(const std::string& what, double value) {
        char line[200];
        std::snprintf(line, sizeof line, "ratio %s: %.3f", what.c_str(), value);
        lines_.push_back(line);
    }
    void refuse(const std::string& what, const std::string& why) {
        lines_.push_back("no ratio " + what + ": " + why);
    }
    // Ours over the anchor, when the load reached its rate for both.
    void compare(const std::string& what, const Medians& m, double rate, double Figures::*field) {
        if (!reached(m.ours, rate) || !reached(m.anchor, rate)) {
            char why[160];
            std::snprintf(why, sizeof why, "the load reached %.0f/s for relay-node and %.0f/s for coturn of %.0f/s",
                          m.ours.offered_per_second, m.anchor.offered_per_second, rate);
            return refuse(what, why);
        }
        add(what, m.ours.*field / m.anchor.*field);
    }
    void print() const {
        for (const auto& l : lines_) std::printf("%s\n", l.c_str());
    }

private:
    std::vector<std::string> lines_;
};

// The unpaced row's maximum, or why there is none.
std::string unsaturated(const std::string& name, const Figures& f) {
    char why[160];
    std::snprintf(why, sizeof why, "the load did not saturate %s (offered %.0f/s, relayed %.0f/s, loss %.2f%%)",
                  name.c_str(), f.offered_per_second, f.relayed_per_second, 100 * f.loss);
    return why;
}

struct OneCore {
    Figures ours_max;  // relay-node's unpaced row
};

OneCore one_core(const LoadSettings& base, const Cores& cores, const Options& o, Ratios& ratios) {
    std::printf("one relay thread on one core, over channels:\n");
    OurServer ours(unlimited, 1);
    Coturn coturn(1);
    place(ours, cores.one_core_server);
    place(coturn, cores.one_core_server);
    OneCore out;
    for (double rate : {20000.0, 100000.0, 200000.0, 0.0}) {
        const auto m = compare(ours, coturn, at_rate(base, rate), o);
        print(rate_label(rate), ours.name(), m.ours);
        print(rate_label(rate), coturn.name(), m.anchor);
        ratios.compare("cpu per relayed datagram at " + rate_label(rate), m, rate, &Figures::cpu_us);
        if (rate == 20000 || rate == 200000) {
            ratios.compare("added delay p99 at " + rate_label(rate), m, rate, &Figures::delay_p99_us);
            ratios.compare("added delay median at " + rate_label(rate), m, rate, &Figures::delay_median_us);
        }
        if (rate == 0) {
            out.ours_max = m.ours;
            const std::string what = "one-core maximum, coturn over ours";
            if (!saturated(m.ours)) ratios.refuse(what, unsaturated(ours.name(), m.ours));
            else if (!saturated(m.anchor)) ratios.refuse(what, unsaturated(coturn.name(), m.anchor));
            else ratios.add(what, m.anchor.relayed_per_second / m.ours.relayed_per_second);
        }
    }
    std::printf("one relay thread on one core, Send and Data indications:\n");
    LoadSettings load = at_rate(base, 100000);
    load.channels = false;
    const auto m = compare(ours, coturn, load, o);
    print("indications 100k/s", ours.name(), m.ours);
    print("indications 100k/s", coturn.name(), m.anchor);
    ratios.compare("cpu per relayed datagram with indications at 100k/s", m, load.rate, &Figures::cpu_us);
    return out;
}

// Two relay threads of ours on two cores beside coturn's default (a relay
// thread per core of the machine) on the same two.
void pools(const LoadSettings& base, const Cores& cores, const Options& o, const OneCore& one, Ratios& ratios) {
    const unsigned threads = 2;
    // Twice the clients: the kernel shares them out between our threads by
    // their addresses, which evens out over more of them.
    LoadSettings more = base;
    more.clients = 2 * base.clients;
    std::printf("pools: relay-node with %u threads beside coturn's default, %d clients, ", threads, more.clients);
    if (cores.pool_server.empty()) std::printf("not pinned (too few cores):\n");
    else std::printf("both on cores %s:\n", list(cores.pool_server).c_str());
    OurServer ours(unlimited, threads);
    Coturn coturn(0);
    place(ours, cores.pool_server);
    place(coturn, cores.pool_server);
    // Where coturn's default loses nothing, ours should not either.
    std::vector<std::string> lost;
    for (double rate : {200000.0, 400000.0, 0.0}) {
        const auto m = compare(ours, coturn, at_rate(more, rate), o);
        print("pool " + rate_label(rate), ours.name(), m.ours);
        print("pool " + rate_label(rate), coturn.name(), m.anchor);
        if (rate != 200000)
            ratios.compare("cpu per relayed datagram with the pools at " + rate_label(rate), m, rate, &Figures::cpu_us);
        if (rate > 0) {
            if (!reached(m.ours, rate) || !reached(m.anchor, rate))
                lost.push_back(rate_label(rate) + " (not reached)");
            else if (m.anchor.loss < lossless && m.ours.loss >= lossless)
                lost.push_back(rate_label(rate));
            continue;
        }
        const std::string what = "one relay thread's one-core maximum over two threads' on two cores";
        if (!saturated(one.ours_max)) return ratios.refuse(what, unsaturated("one relay thread", one.ours_max));
        if (!saturated(m.ours)) return ratios.refuse(what, unsaturated("two relay threads", m.ours));
        std::string losses;
        for (const auto& l : lost) losses += " " + l;
        ratios.add(what + (lost.empty() ? std::string(" (no loss where coturn's default loses none)")
                                         : " (but lost where coturn's default did not, or unknown, at" + losses + ")"),
                   one.ours_max.relayed_per_second / m.ours.relayed_per_second);
    }
}

// A relay serving a few calls: allocations near the most ours serves (40),
// each with its channel and permission, and 1,000 datagrams a second between
// them. Some of the 41 relay ports may be held by other programs on the
// machine for a moment, hence a few short of 40.
void quiet(const LoadSettings& base, const Cores& cores, const Options& o, Ratios& ratios) {
    LoadSettings load = at_rate(base, 1000);
    load.clients = 32;
    load.seconds = o.quiet_seconds / o.rounds;
    std::printf("quiet relay: %d allocations with their channels, %.0f datagrams/s relayed, %d rounds of %.0f s, "
                "one relay thread on one core:\n",
                load.clients, load.rate, o.rounds, load.seconds);
    OurServer ours(unlimited, 1);
    Coturn coturn(1);
    place(ours, cores.one_core_server);
    place(coturn, cores.one_core_server);
    const auto m = compare(ours, coturn, load, o);
    for (const auto& [name, f] : {std::pair{ours.name(), m.ours}, std::pair{coturn.name(), m.anchor}})
        std::printf("  quiet 1k/s           %-10s relayed %7.0f/s  loss %6.2f%%  cpu %6.2f ms per second\n",
                    name.c_str(), f.relayed_per_second, 100 * f.loss, 1e3 * f.cpu_per_second);
    ratios.compare("quiet cost, cpu per second with " + std::to_string(load.clients) + " allocations at 1k/s", m,
                   load.rate, &Figures::cpu_per_second);
}

// Twice the limit, one way: each datagram is paid for in and out.
void over_the_limit(const LoadSettings& base, const Cores& cores) {
    const uint64_t limit = 4'000'000;
    LoadSettings load = at_rate(base, 1);
    load.both_ways = false;
    load.clients = 4;
    load.datagram = 1000;
    const double cost_bits = 2.0 * double(load.datagram + 4 + 64) * 8;
    const double allowed_per_second = double(limit) / cost_bits;
    load.rate = 2 * allowed_per_second;
    OurServer limited(std::to_string(limit), 1);
    place(limited, cores.one_core_server);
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
        else if (name == "--quiet-seconds") o.quiet_seconds = std::clamp(std::stod(argv[i + 1]), 1.0, 300.0);
    }
    try {
        const Cores cores = plan_cores();
        print_machine_load("before");
        LoadSettings base;
        base.seconds = o.seconds;
        base.processes = cores.load;
        std::printf("load: %d clients, each with a peer, both sending %zu-byte RTP datagrams through the relay "
                    "from a sender process for each 100k/s asked, all %zu when unpaced; %d rounds of %.1f s, "
                    "medians; delay from the send stamp to the relay's send\n",
                    base.clients, base.datagram, base.processes.size(), o.rounds, o.seconds);
        Ratios ratios;
        // A part that fails says so, and the others still run.
        auto part = [&](const char* name, auto run) {
            try {
                run();
            } catch (const std::exception& e) {
                std::printf("%s failed: %s\n", name, e.what());
                ratios.refuse("for " + std::string(name), std::string("it failed: ") + e.what());
            }
        };
        OneCore one;
        part("one core", [&] { one = one_core(base, cores, o, ratios); });
        part("pools", [&] { pools(base, cores, o, one, ratios); });
        part("quiet relay", [&] { quiet(base, cores, o, ratios); });
        part("over the limit", [&] { over_the_limit(base, cores); });
        print_machine_load("after");
        ratios.print();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench/relay: %s\n", e.what());
        return 1;
    }
    return 0;
}
