// coturn's test client and peer against the relay-node tool, on loopback.
#include <gtest/gtest.h>

#include <thread>

#include <asio.hpp>
#include <regex>

#include "process.h"
#include "turn_client.h"

namespace brivane::testing {
namespace {

using std::chrono::seconds;

// Shared by the node's command line and turn_credentials, so the client's user name and password
// match what the node expects.
const std::string secret = "5f4916ee92b3752634832c86ab0a13448f5f53f0d86e9f3c6055dbdfa60df466";
const std::string uclient = "/usr/bin/turnutils_uclient";
const std::string peer_tool = "/usr/bin/turnutils_peer";

bool have_coturn() { return access(uclient.c_str(), X_OK) == 0 && access(peer_tool.c_str(), X_OK) == 0; }

// Binding to port 0 lets the system choose a port; the socket closes on return, which leaves the
// number for the peer tool to bind.
int free_udp_port() {
    asio::io_context io;
    asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    return s.local_endpoint().port();
}

// Waits (at most two seconds) until the echoing peer answers on its port.
bool peer_answers(int port) {
    asio::io_context io;
    asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    // Without this, receive_from would block for good if the probe was lost, and the loop could
    // not count its 20 rounds of 100 ms.
    s.non_blocking(true);
    const asio::ip::udp::endpoint to(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    for (int i = 0; i < 20; ++i) {
        asio::error_code ec;
        // Sent anew in each round, since a datagram that arrives before the peer has bound its
        // port is lost. Errors go to ec and just lead to another round.
        s.send_to(asio::buffer("probe", 5), to, 0, ec);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        char buf[64];
        asio::ip::udp::endpoint from;
        if (s.receive_from(asio::buffer(buf), from, 0, ec) > 0 && !ec) return true;
    }
    return false;
}

// The extra options come after the defaults, so a test can repeat an option: the bad port case
// passes --port 0 first and --port 65536 later.
std::vector<std::string> relay_node(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {BRIVANE_RELAY_NODE, "--port", "0", "--relay-address", "127.0.0.1", "--secret",
                                     secret, "--peers", "127.0.0.1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

// How many of coturn's datagrams look like RTP: its payload starts with a
// little-endian counter, so only low bytes 128 to 191 pass the media test.
int rtp_shaped(int count) {
    int n = 0;
    // For 256 messages the low byte runs through each value once, which gives 64; for 300 it is
    // still 64, as the second round only reaches 43.
    for (int i = 0; i < count; ++i) n += (i & 0xFF) >= 128 && (i & 0xFF) <= 191;
    return n;
}

TEST(CoturnInterop, RelaysOverChannelsAndSendIndications) {
    if (!have_coturn()) GTEST_SKIP() << "coturn's test tools are not installed";
    Process node(relay_node({"--seconds", "120", "--max-bps", "10000000"}));
    auto port = node.wait_for_line("listening: ", seconds(5));
    ASSERT_TRUE(port) << node.output();
    const int peer_number = free_udp_port();
    const std::string peer_port = std::to_string(peer_number);
    Process peer({peer_tool, "-p", peer_port, "-L", "127.0.0.1"});
    // The clients must not start before the peer echoes, or missing echoes would be counted as
    // datagrams the relay dropped.
    ASSERT_TRUE(peer_answers(peer_number)) << peer.output();

    const auto [username, password] = turn_credentials(secret);
    const int messages = 256;
    // Both variants differ only in -s, which selects send indications instead of channels. The
    // payload length after -l is the 120 used in the byte count at the end.
    auto client = [&](bool send_indications) {
        std::vector<std::string> argv = {uclient, "-u", username, "-w", password, "-e", "127.0.0.1", "-r", peer_port,
                                         "-p", *port, "-n", std::to_string(messages), "-z", "1", "-m", "1",
                                         "-l", "120", "-c"};
        if (send_indications) argv.push_back("-s");
        argv.push_back("127.0.0.1");
        return std::make_unique<Process>(argv);
    };
    // Both at once: each waits its ten seconds for the datagrams we dropped.
    auto channels = client(false);
    auto indications = client(true);
    // The totals can be printed more than once, so the loop keeps the last match; group 2 is the
    // received count.
    const std::regex received(R"(tot_send_msgs=(\d+), tot_recv_msgs=(\d+))");
    for (auto* p : {channels.get(), indications.get()}) {
        ASSERT_EQ(p->wait_for(seconds(40)), 0) << p->output();
        const std::string out = p->output();
        std::string last;
        for (auto it = std::sregex_iterator(out.begin(), out.end(), received); it != std::sregex_iterator(); ++it)
            last = (*it)[2];
        EXPECT_EQ(last, std::to_string(rtp_shaped(messages))) << out;
    }

    // The node ends with status 0 on SIGTERM and prints its total, which is why the count is read
    // after the exit.
    node.signal(SIGTERM);
    ASSERT_EQ(node.wait_for(seconds(10)), 0);
    // Two clients with 64 datagrams of 120 bytes, each passing four times, make a lower bound of 4
    // * 2 * 120 * 64 = 61440 bytes.
    auto relayed = node.wait_for_line("relayed: ", seconds(1));
    ASSERT_TRUE(relayed);
    // Each RTP-shaped datagram passed four times: in, out to the peer, its
    // echo in, and out to the client; each carries at least the payload.
    EXPECT_GE(std::stoull(*relayed), 4ull * 2 * 120 * rtp_shaped(messages));
}

TEST(RelayNodeTool, RefusesBadValues) {
    // Several rows sit just past a limit: 65536 for a port, 63 digits for a secret, 0 for a
    // duration. The lone --max-bps has no value at all.
    const std::vector<std::string> bad[] = {
        {"--port", "65536"},
        {"--port", "-1"},
        {"--relay-address", "::1"},
        {"--relay-address", "relay.example"},
        {"--secret", std::string(63, 'a')},
        {"--secret", std::string(64, 'g')},
        {"--peers", "127.0.0.1,,127.0.0.2"},
        {"--peers", "127.0.0.1,host"},
        {"--seconds", "0"},
        {"--seconds", "x"},
        {"--max-bps", "0"},
        {"--max-bps"},
        {"--verbose", "1"},
    };
    for (const auto& args : bad) {
        Process p(relay_node(args));
        // Status 2 marks a refused command line. The size check is for the row that has no second
        // element.
        EXPECT_EQ(p.wait_for(seconds(5)), 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_NE(p.output().find("relay-node: "), std::string::npos);
    }
    Process missing({BRIVANE_RELAY_NODE, "--secret", secret});
    EXPECT_EQ(missing.wait_for(seconds(5)), 2);
}

// No signal is sent here: the one second given by --seconds ends the node, which still exits with
// 0 and prints its total.
TEST(RelayNodeTool, EndsWithTheLease) {
    Process node(relay_node({"--seconds", "1"}));
    ASSERT_TRUE(node.wait_for_line("listening: ", seconds(5)));
    EXPECT_EQ(node.wait_for(seconds(10)), 0);
    EXPECT_TRUE(node.wait_for_line("relayed: ", seconds(1)));
}

}  // namespace
}  // namespace brivane::testing
