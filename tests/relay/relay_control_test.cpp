// The relay commands as the page calls them, through the in-memory shell,
// against the local service on https://brivane.localhost (port 443 of a
// network of our own): start, stop, status, and the heartbeat's answers.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <thread>

#include "app/commands.h"
#include "app/manifest.h"
#include "app/state.h"
#include "brivane/build_settings.h"
#include "common/uuid.h"
#include "platform/http/http_client.h"
#include "platform/testing/memory_shell.h"
#include "devservice.h"
#include "relay/relay_control.h"

namespace brivane::relay {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

const std::string service = "https://brivane.localhost";
const std::string relay_ip = "192.1.0.1";
const std::string peer_a = "192.1.0.2";
const std::string peer_b = "192.1.0.3";
const std::string long_refusal = "IPv4 publique, port ≥1024 et limite de 1 à 10 Mbps requis.";

// Requests to the service's own control endpoints.
Json service_call(const std::string& method, const std::string& path, const Json& body = Json::object()) {
    return fixture::service_call(service, method, path, body);
}

// Sets how the service answers from now on. The service outlives a single test, so SetUp puts
// mode, peers and key back.
void script(const Json& value) { service_call("POST", "/__relay/script", value); }
int beat_count() { return service_call("GET", "/__relay/beats")["count"].get<int>(); }
Json last_beat() { return service_call("GET", "/__relay/beats")["last"]; }
// A token from the service that is good for the given time; the default hour outlasts the waits in
// these tests.
std::string start_lease(int seconds = 3600) {
    return service_call("POST", "/__relay/start-lease", {{"seconds", seconds}})["token"].get<std::string>();
}

// Tries to bind the port on all IPv4 addresses, and any error counts as not free. The socket
// closes on return, so the probe itself does not keep the port.
bool udp_port_free(uint16_t port) {
    asio::io_context io;
    asio::ip::udp::socket s(io);
    asio::error_code ec;
    s.open(asio::ip::udp::v4(), ec);
    s.bind({asio::ip::address_v4::any(), port}, ec);
    return !ec;
}

// Port 0 lets the system choose. The socket is closed again on return, so the number is free at
// that moment but not reserved.
uint16_t free_port() {
    asio::io_context io;
    asio::ip::udp::socket s(io, {asio::ip::address_v4::any(), 0});
    return s.local_endpoint().port();
}

// Each test gets its own app, state and port, while one service runs for the whole suite. The test
// holds the same state object as the app, so it can look at the server and the instance id behind
// the commands.
class RelayControl : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaves service_ null, and SetUp then skips each test instead of failing it.
        if (settings::dev_certificate.empty()) return;
        service_ = fixture::start_devservice();
        // Beats 150 ms apart let the waits below, of five and eight seconds, span dozens of them.
        set_heartbeat_interval_for_tests(150ms);
    }
    static void TearDownTestSuite() { fixture::stop_devservice(service_); }
    void SetUp() override {
        // The skip returns from SetUp here, but gtest still runs TearDown, which is why that
        // checks service_ as well.
        if (!service_) GTEST_SKIP() << "no development certificate, or port 443 is taken";
        script({{"mode", "renew"}, {"peers", Json::array()}, {"key", true}});
        app.manage(state);
        app.add_window("main", service + "/");
    }
    void TearDown() override {
        // A run left over would go on sending heartbeats and spoil the counts of the next test.
        if (service_) app.invoke("main", "desktop_relay_stop");
    }

    // mbps and port are 64 bits wide so that a test can send values too large for the command's
    // own types.
    platform::testing::MemoryApp::Answer start(const std::string& ip, uint64_t mbps, uint64_t port,
                                               const std::string& token) {
        const Json args = {{"token", token}, {"externalIp", ip}, {"maxMbps", mbps}, {"port", port}};
        return app.invoke("main", "desktop_relay_start", args.dump());
    }
    platform::testing::MemoryApp::Answer start() { return start(relay_ip, 10, turn_port, start_lease()); }
    Json status() { return app.invoke("main", "desktop_relay_status").json(); }

    // Waits (at most eight seconds) for the state.
    std::string wait_state(const std::string& wanted) {
        std::string now;
        for (auto until = std::chrono::steady_clock::now() + 8s; std::chrono::steady_clock::now() < until;) {
            now = status()["state"].get<std::string>();
            if (now == wanted) break;
            std::this_thread::sleep_for(20ms);
        }
        // After the time limit this is the last state seen, so callers must compare it; a failed
        // comparison then shows where the run got stuck.
        return now;
    }
    // Waits (at most five seconds) until n more heartbeats have arrived.
    void wait_beats(int n) {
        // Counts from the moment of the call, so beats that arrived earlier do not help to reach
        // the target.
        const int target = beat_count() + n;
        for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
            if (beat_count() >= target) return;
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "the heartbeats stopped";
    }
    // A heartbeat already on its way may still land; none leaves after it.
    void expect_no_more_heartbeats() {
        std::this_thread::sleep_for(100ms);
        const int after = beat_count();
        // 500 ms is more than three intervals of 150 ms, so a run still alive would show up in the
        // count.
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(beat_count(), after) << "heartbeats went on";
    }
    // Reads the server slot under its lock on the app's executor, and gives an empty pointer when
    // no server runs.
    RelayServerPtr server() {
        RelayServerPtr out;
        auto peek = [&]() -> Task<void> {
            auto slot = co_await state->relay_server->lock();
            if (*slot) out = **slot;
        };
        // get() blocks until peek has finished. That keeps out and the lambda's captures alive for
        // the coroutine, so it must not become a call that returns early.
        asio::co_spawn(app.runtime().executor(), peek(), asio::use_future).get();
        return out;
    }

    static fixture::DevService* service_;
    platform::testing::MemoryApp app{app::app_manifest(), app::find_command};
    std::shared_ptr<app::NativeState> state = std::make_shared<app::NativeState>(app::Preferences{});
    // Chosen once per test, so that starts in the same test reuse one port and show whether the
    // run before let go of it.
    const uint16_t turn_port = free_port();
};

fixture::DevService* RelayControl::service_ = nullptr;

TEST_F(RelayControl, StatusBeforeAnyStartIsStopped) {
    // Compares the raw text, so the order of the keys and the lack of spaces count too.
    EXPECT_EQ(app.invoke("main", "desktop_relay_status").text, R"({"allocations":0,"bytes":0,"state":"stopped"})");
}

TEST_F(RelayControl, StartChecksItsSettingsFirst) {
    // One token serves all the starts below, so a refusal comes from the settings and not from a
    // used or expired token.
    const std::string token = start_lease();
    struct Case {
        std::string ip;
        uint64_t mbps, port;
        std::string answer;  // empty: accepted
    } cases[] = {
        {relay_ip, 0, 1024, long_refusal},
        {relay_ip, 11, 1024, long_refusal},
        {relay_ip, 1, 1023, long_refusal},
        {"10.0.0.5", 5, 4000, long_refusal},
        {"2001:4860::1", 5, 4000, long_refusal},
        {"relay.example", 5, 4000, "IPv4 publique requise"},
        {" 192.1.0.1", 5, 4000, "IPv4 publique requise"},
        // Read whole: what follows a NUL is no less a part of the text.
        {"100.128.0.1\0junk"s, 5, 4000, "IPv4 publique requise"},
        {"8.8.8.8\0junk"s, 5, 4000, "IPv4 publique requise"},
        {"2001:db8::1\0zz"s, 5, 4000, "IPv4 publique requise"},
        {relay_ip + "\n", 5, 4000, "IPv4 publique requise"},
        {relay_ip, 1, 1024, ""},
        {relay_ip, 10, 65535, ""},
    };
    for (const auto& c : cases) {
        auto answer = start(c.ip, c.mbps, c.port, token);
        EXPECT_EQ(answer.ok, c.answer.empty()) << c.ip << " " << c.mbps << " " << c.port;
        EXPECT_EQ(answer.ok ? "" : answer.text, c.answer) << c.ip << " " << c.mbps << " " << c.port;
        if (answer.ok) {
            // No peers are scripted, so an accepted start comes to rest at waiting.
            EXPECT_EQ(wait_state("waiting"), "waiting");
        }
    }
    // A refusal before the stop leaves the run alone.
    EXPECT_EQ(status()["state"], "waiting");

    // Values the argument types cannot hold are the bridge's to refuse.
    EXPECT_EQ(start(relay_ip, 10, 65536, token).text, "Argument « port » invalide pour la commande desktop_relay_start.");
    // 4294967296 is 2^32, one more than 32 bits hold, as 65536 is for a 16-bit port. The answer
    // names the argument, unlike the range refusals above.
    EXPECT_EQ(start(relay_ip, 4294967296, 4000, token).text,
              "Argument « maxMbps » invalide pour la commande desktop_relay_start.");
}

TEST_F(RelayControl, RefusedAfterItsStopLeavesStopped) {
    ASSERT_TRUE(start().ok);
    script({{"peers", {peer_a}}});
    ASSERT_EQ(wait_state("running"), "running");

    // The settings are fine here, so this start gets past its own checks and ends the old run
    // before the service turns it down. The state is then stopped, neither the old run nor the
    // text of the refusal.
    script({{"key", false}});
    EXPECT_EQ(start().text, "Relais non configuré");
    EXPECT_EQ(status(), (Json{{"state", "stopped"}, {"bytes", 0}, {"allocations", 0}}));
    EXPECT_TRUE(udp_port_free(turn_port));

    script({{"key", true}});
    // Three parts separated by dots, but no valid signature; with the key back, the token itself
    // is what gets refused.
    EXPECT_EQ(start(relay_ip, 10, turn_port, "a.b.c").text, "Signature ou expiration du relais invalide");
    EXPECT_EQ(status()["state"], "stopped");
}

TEST_F(RelayControl, WaitingRunsNoServer) {
    ASSERT_TRUE(start().ok);
    ASSERT_EQ(wait_state("waiting"), "waiting");
    EXPECT_EQ(status(), (Json{{"state", "waiting"}, {"bytes", 0}, {"allocations", 0}}));
    // Without peers the heartbeats go on, but no server is made and the TURN port stays unbound.
    EXPECT_FALSE(server());
    EXPECT_TRUE(udp_port_free(turn_port));

    // The heartbeat names this instance and the settings as the page gave them.
    const Json beat = last_beat();
    // Exactly four fields, so adding one to the heartbeat must be a deliberate change here too.
    EXPECT_EQ(beat.size(), 4u) << beat;
    // Rules out an empty id, which the next comparison alone would accept if both sides lacked
    // one.
    EXPECT_TRUE(parse_uuid(beat.value("instanceId", "")));
    EXPECT_EQ(beat.value("instanceId", ""), state->relay_instance_id.get().value_or(""));
    EXPECT_EQ(beat["externalIp"], relay_ip);
    EXPECT_EQ(beat["port"], turn_port);
    // The page gives megabits, the heartbeat bits: 10 * 1,000,000.
    EXPECT_EQ(beat["maxBps"], 10000000);
}

TEST_F(RelayControl, ServerKeptWhilePeersAndSecretStayTheSame) {
    ASSERT_TRUE(start().ok);
    script({{"peers", {peer_a, peer_b}}});
    ASSERT_EQ(wait_state("running"), "running");
    const auto first = server();
    ASSERT_TRUE(first);
    EXPECT_FALSE(udp_port_free(turn_port));

    // Three renewals with the same peers and secret must leave the very same server object in
    // place.
    wait_beats(3);
    EXPECT_EQ(server(), first);

    // The same two addresses in another order count as a change and bring a new server.
    script({{"peers", {peer_b, peer_a}}});
    wait_beats(3);
    const auto swapped = server();
    EXPECT_TRUE(swapped);
    EXPECT_NE(swapped, first);

    script({{"secret", std::string(64, 'b')}});
    wait_beats(3);
    EXPECT_NE(server(), swapped);

    script({{"peers", Json::array()}});
    EXPECT_EQ(wait_state("waiting"), "waiting");
    EXPECT_FALSE(server());
    EXPECT_TRUE(udp_port_free(turn_port));
}

TEST_F(RelayControl, AFailedHeartbeatEndsTheRunWithItsText) {
    const std::pair<Json, std::string> cases[] = {
        {{{"mode", "status"}, {"status", 401}}, "Autorisation du relais refusée"},
        {{{"mode", "status"}, {"status", 503}}, "Autorisation du relais refusée"},
        {{{"mode", "notjson"}}, "Heartbeat invalide"},
        {{{"mode", "nolease"}}, "Bail absent"},
        {{{"mode", "foreign"}}, "Bail non autorisé"},
        {{{"peers", {"192.168.1.10"}}}, "Bail non autorisé"},
        {{{"peers", {relay_ip}}}, "Bail non autorisé"},
        {{{"mode", "silent"}, {"delay", 6}}, "Heartbeat indisponible"},
    };
    // The text of the failure becomes the state. The two cases with only peers keep the renew mode
    // set at the top of the loop and fail on the address: one is private, the other is the relay's
    // own.
    for (const auto& [answer, text] : cases) {
        script({{"mode", "renew"}, {"peers", {peer_a}}});
        // Starts on the same port as the case before, which works only if that run released it.
        ASSERT_TRUE(start().ok);
        ASSERT_EQ(wait_state("running"), "running") << text;
        script(answer);
        EXPECT_EQ(wait_state(text), text) << answer;
        // Checked without a further wait: once the text shows, server and port must already be
        // gone.
        EXPECT_EQ(status()["allocations"], 0);
        EXPECT_FALSE(server()) << text;
        EXPECT_TRUE(udp_port_free(turn_port)) << text;
        expect_no_more_heartbeats();
    }
}

TEST_F(RelayControl, ABusyTurnPortEndsTheRun) {
    asio::io_context io;
    // Holds the port for the whole test. The start is still accepted, because the port is needed
    // only once peers arrive, so the failure shows in the state.
    asio::ip::udp::socket holder(io, {asio::ip::address_v4::any(), turn_port});
    script({{"peers", {peer_a}}});
    ASSERT_TRUE(start().ok);
    EXPECT_EQ(wait_state("Port TURN indisponible"), "Port TURN indisponible");
    expect_no_more_heartbeats();
}

TEST_F(RelayControl, AStartEndsTheRunBeforeIt) {
    script({{"peers", {peer_a}}});
    ASSERT_TRUE(start().ok);
    ASSERT_EQ(wait_state("running"), "running");
    const uint16_t next_port = free_port();
    ASSERT_TRUE(start(relay_ip, 5, next_port, start_lease()).ok);
    ASSERT_EQ(wait_state("running"), "running");
    // The new run uses another port, so a server left from the first one would still hold this
    // one.
    EXPECT_TRUE(udp_port_free(turn_port));
    EXPECT_FALSE(udp_port_free(next_port));
    EXPECT_EQ(last_beat()["port"], next_port);
}

TEST_F(RelayControl, TheRunEndsWithItsStartLease) {
    script({{"peers", {peer_a}}});
    // Heartbeats keep being renewed during these two seconds, yet the run must not outlast the
    // lease it was started with.
    auto answer = start(relay_ip, 10, turn_port, start_lease(2));
    ASSERT_TRUE(answer.ok) << answer.text;
    const std::string ended = wait_state("Jeton expiré");
    if (ended != "Jeton expiré") {
        // A heartbeat that reached the service as the start lease ran out
        // brings back a renewal no longer than it, so already over: the run
        // ends on the renewal's rights (a loaded machine under Wine).
        const Json last = service_call("GET", "/__relay/beats")["log"].back();
        EXPECT_EQ(ended, "Droits du relais invalides");
        EXPECT_LE(last["exp"].get<double>(), last["answered"].get<double>()) << last.dump();
    }
    EXPECT_TRUE(udp_port_free(turn_port));
}

TEST_F(RelayControl, StopEndsTheRun) {
    script({{"peers", {peer_a}}});
    ASSERT_TRUE(start().ok);
    ASSERT_EQ(wait_state("running"), "running");
    auto stopped = app.invoke("main", "desktop_relay_stop");
    EXPECT_TRUE(stopped.ok);
    // The command has no result, which reaches the page as JSON null.
    EXPECT_EQ(stopped.text, "null");
    EXPECT_EQ(status(), (Json{{"state", "stopped"}, {"bytes", 0}, {"allocations", 0}}));
    EXPECT_TRUE(udp_port_free(turn_port));
    expect_no_more_heartbeats();
}

TEST_F(RelayControl, OverlappingStartsAndStopsLeaveNoRunBehind) {
    script({{"peers", {peer_a}}});
    const std::string token = start_lease();
    std::atomic<int> accepted{0};
    std::vector<std::thread> pages;
    for (int i = 0; i < 6; ++i)
        pages.emplace_back([&, i] {
            // Of i = 0 to 5, 2 and 5 stop and the other four start, hence the 4 accepted below: an
            // overlap must not make a start fail.
            if (i % 3 == 2) return void(app.invoke("main", "desktop_relay_stop"));
            const Json args = {{"token", token}, {"externalIp", relay_ip}, {"maxMbps", 5}, {"port", turn_port}};
            accepted += app.invoke("main", "desktop_relay_start", args.dump()).ok;
        });
    for (auto& t : pages) t.join();
    EXPECT_EQ(accepted, 4);

    // After this last stop nothing may remain. The port check finds a forgotten server, the
    // heartbeat check also a run that was waiting without one.
    app.invoke("main", "desktop_relay_stop");
    EXPECT_TRUE(udp_port_free(turn_port));
    expect_no_more_heartbeats();
}

TEST_F(RelayControl, TheInstanceIdLastsAsLongAsTheProcess) {
    ASSERT_TRUE(start().ok);
    ASSERT_EQ(wait_state("waiting"), "waiting");
    const std::string first = last_beat()["instanceId"];
    ASSERT_TRUE(start().ok);
    wait_beats(1);
    EXPECT_EQ(last_beat()["instanceId"], first);
    // Ends the first app's run, so that the last beat read further down comes from the second app.
    app.invoke("main", "desktop_relay_stop");

    // The state of a new process starts without one.
    platform::testing::MemoryApp next{app::app_manifest(), app::find_command};
    auto next_state = std::make_shared<app::NativeState>(app::Preferences{});
    next.manage(next_state);
    next.add_window("main", service + "/");
    const Json args = {{"token", start_lease()}, {"externalIp", relay_ip}, {"maxMbps", 5}, {"port", turn_port}};
    ASSERT_TRUE(next.invoke("main", "desktop_relay_start", args.dump()).ok);
    wait_beats(1);
    const std::string second = last_beat()["instanceId"];
    // TearDown stops only the fixture's own app, so this one has to be stopped here.
    next.invoke("main", "desktop_relay_stop");
    EXPECT_NE(second, first);
    EXPECT_TRUE(parse_uuid(second));
}

TEST_F(RelayControl, OnlyTheServicePageMayUseIt) {
    // A sibling host under the same domain is still another origin. No run was started, so it does
    // no harm that TearDown's stop is refused as well.
    app.window("main")->navigate("https://accounts.brivane.localhost/");
    for (const char* command : {"desktop_relay_status", "desktop_relay_stop"})
        EXPECT_EQ(app.invoke("main", command).text, "Commande réservée à l’application Brivane.") << command;
    EXPECT_EQ(start().text, "Commande réservée à l’application Brivane.");
}

}  // namespace
}  // namespace brivane::relay
