// relay-node: the relay's TURN server on its own, with the lease values given
// on the command line, for trying it by hand, interoperability tests and the
// bench. Serves until SIGTERM or SIGINT, or until the lease time runs out.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "relay/relay_server.h"

namespace {

using namespace brivane;
using namespace brivane::relay;

// Turns the command line into a lease policy, runs the relay server under it and holds the main
// thread until it is time to stop. The policy is shared: the server works under it, while main
// expires it before the close and reads the relayed byte count from it afterwards. The exit status
// is 2 for a bad command line, 1 if the server fails to start or to close in time, and 0
// otherwise.
const char* const usage =
    "usage: relay-node --relay-address A --secret S --peers A,B,... [--port P] [--seconds N] [--max-bps B] [--threads T]\n"
    "  --relay-address  IPv4 address advertised for the relay ports (49160-49200)\n"
    "  --secret         TURN secret, 64 hexadecimal characters\n"
    "  --peers          comma-separated IP addresses allowed to use the relay\n"
    "  --port           UDP port of the TURN server, 0 for any free port (default 0)\n"
    "  --seconds        lease time left in seconds (default 600)\n"
    "  --max-bps        bandwidth limit in bits per second (default 10000000)\n"
    "  --threads        relay threads, 0 for a few by the machine's cores (default 0)\n";

// The defaults are repeated in the usage text, so change both together. The address, secret and
// peers have no default, and parse() insists on them.
struct Options {
    uint16_t port = 0;
    IpAddress relay_address;
    std::string secret;
    std::vector<IpAddress> peers;
    uint64_t seconds = 600;
    uint64_t max_bps = 10'000'000;
    unsigned threads = 0;
};

// The whole text must be digits: "80x" stops at the x and fails the end check, and a sign or
// leading space is refused. A value too large for 64 bits fails through ec. out may be written
// even on failure, as with 70000 against a max of 65535, so use it only after true.
bool read_number(const std::string& text, uint64_t max, uint64_t& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty() && out <= max;
}

bool is_hex64(const std::string& s) {
    if (s.size() != 64) return false;
    // The cast matters: isxdigit is undefined for a negative char, which a non-ASCII byte can be.
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The options, or an error text for the user.
Result<Options> parse(int argc, char** argv) {
    Options o;
    bool have_address = false, have_secret = false, have_peers = false;
    // Arguments are read in pairs, so i moves twice per round. The word after a name is its value
    // even if it begins with dashes, and a repeated option replaces the earlier one.
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Checked before the name is known, so an unknown option at the very end is reported as
        // missing its value.
        if (i + 1 >= argc) return error("missing value for " + name);
        const std::string value = argv[++i];
        uint64_t n = 0;
        if (name == "--port") {
            if (!read_number(value, 65535, n)) return error("--port must be a number from 0 to 65535");
            o.port = uint16_t(n);
        } else if (name == "--relay-address") {
            auto ip = parse_ip_address(value);
            if (!ip || !ip->is_v4()) return error("--relay-address must be an IPv4 address");
            o.relay_address = *ip;
            have_address = true;
        } else if (name == "--secret") {
            if (!is_hex64(value)) return error("--secret must be 64 hexadecimal characters");
            o.secret = value;
            have_secret = true;
        } else if (name == "--peers") {
            // A second --peers replaces the first list instead of adding to it.
            o.peers.clear();
            size_t start = 0;
            while (start <= value.size()) {
                const size_t comma = std::min(value.find(',', start), value.size());
                auto ip = parse_ip_address(std::string_view(value).substr(start, comma - start));
                if (!ip) return error("--peers must be IP addresses separated by commas");
                o.peers.push_back(*ip);
                start = comma + 1;
            }
            have_peers = true;
        } else if (name == "--seconds") {
            if (!read_number(value, 86400, n) || n == 0) return error("--seconds must be a number from 1 to 86400");
            o.seconds = n;
        } else if (name == "--max-bps") {
            // With UINT64_MAX as the limit, only overflow and zero are refused.
            if (!read_number(value, UINT64_MAX, n) || n == 0) return error("--max-bps must be a positive number");
            o.max_bps = n;
        } else if (name == "--threads") {
            if (!read_number(value, 16, n)) return error("--threads must be a number from 0 to 16");
            o.threads = unsigned(n);
        } else {
            return error("unknown option " + name);
        }
    }
    if (!have_address || !have_secret || !have_peers) return error("--relay-address, --secret and --peers are required");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    if (!options) {
        std::cerr << "relay-node: " << options.error() << "\n" << usage;
        return 2;
    }
    // Blocked before the runtime starts its threads, so only sigtimedwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Threads created later inherit this mask, and a signal that comes during start-up stays
    // pending until the wait below takes it.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // The server runs on threads of its own; this runtime only waits for its close.
    Runtime rt(1, 1);
    auto policy = new_relay_policy(options->secret, options->peers, options->seconds, options->max_bps);
    auto server = start_relay_server(rt.executor(), options->port, options->relay_address, policy,
                                     RelayServerOptions{options->threads});
    if (!server) {
        std::cerr << "relay-node: " << server.error() << "\n";
        return 1;
    }
    // Printed once the server is up, since with port 0 the number is known only then; endl flushes
    // it for a program reading through a pipe.
    std::cout << "listening: " << (*server)->port() << std::endl;

    // A fixed end, so a wait that is cut short does not lengthen the lease.
    const auto end = Clock::now() + std::chrono::seconds(options->seconds);
    for (;;) {
        const auto left = end - Clock::now();
        if (left <= Clock::duration::zero()) break;
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
        // The nanoseconds field must stay below one second: 2.5 s left becomes 2 and 500000000.
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left - secs);
        timespec wait{time_t(secs.count()), long(nanos.count())};
        // A positive result is the signal taken. A timeout or an interruption gives -1, and the
        // next round works out the time left again.
        if (sigtimedwait(&stop_signals, nullptr, &wait) > 0) break;
    }

    // Reached by both ways out of the loop, so a signal also expires the policy before the server
    // closes.
    expire_policy(*policy);
    // close() is a coroutine, so it runs on the runtime's executor while this thread waits on the
    // future. The lambda holds its own copy of the server pointer.
    auto closed = asio::co_spawn(
        rt.executor(), [s = *server]() -> Task<void> { co_await s->close(); }, asio::use_future);
    if (closed.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::cerr << "relay-node: the server did not close in time\n";
        return 1;
    }
    // Read after the close has finished.
    std::cout << "relayed: " << policy->relayed_bytes.load() << " bytes" << std::endl;
    return 0;
}
