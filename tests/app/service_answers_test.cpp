// The companion against a service that misbehaves, through the in-memory
// shell and the local stand-in service on https://brivane.localhost (port 443
// of a network of our own): answers that never end or are far too large,
// a presence endpoint that never answers while a relay runs, and a few
// hundred requests in flight at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/commands.h"
#include "app/manifest.h"
#include "app/state.h"
#include "brivane/build_settings.h"
#include "common/uuid.h"
#include "concurrent_tls.h"
#include "peak_memory.h"
#include "platform/http/http_client.h"
#include "platform/testing/memory_shell.h"
#include "presence/loop.h"
#include "devservice.h"
#include "relay/relay_control.h"

namespace brivane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string service = "https://" + std::string(settings::service_host);
const std::string relay_ip = "192.1.0.1";
const std::string peer = "192.1.0.2";
constexpr auto presence_wait = 400ms;
constexpr auto presence_limit = 1000ms;
constexpr auto relay_limit = 5000ms;
constexpr auto slack = 700ms;  // what a loaded test machine adds to a limit
const char* const shapes[] = {"endless", "announced", "chunked", "trickle"};

// A request to the stand-in's own control endpoints.
Json call(const std::string& method, const std::string& path, const Json& body = Json::object()) {
    return fixture::service_call(service, method, path, body);
}

std::string presence_token(const std::string& tag) {
    std::string t = std::string(settings::presence_token_prefix) + tag;
    t.resize(std::max<std::size_t>(40, t.size()), 'x');
    return t;
}

Json received(const std::string& token) { return call("GET", "/__presence/received?token=" + token); }

std::size_t thread_count() {
    return std::size_t(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                     std::filesystem::directory_iterator()));
}

double wall_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// No processes: a scan finds nothing, at once.
class NoProcesses : public platform::ProcessLister {
public:
    std::vector<platform::ProcessEntry> snapshot() const override { return {}; }
};

// Polls until done() holds or the time is up; gives done()'s last value.
template <class F>
bool wait_until(F done, std::chrono::milliseconds timeout) {
    for (const auto until = Clock::now() + timeout; Clock::now() < until; std::this_thread::sleep_for(20ms))
        if (done()) return true;
    return done();
}

class ServiceAnswers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        presence::set_loop_timings_for_tests({presence_wait, presence_limit});
        if (settings::dev_certificate.empty()) return;
        service_ = fixture::start_devservice();
    }
    static void TearDownTestSuite() { fixture::stop_devservice(service_); }
    void SetUp() override {
        if (!service_) GTEST_SKIP() << "no development certificate, or port 443 is taken";
        relay::set_heartbeat_interval_for_tests(1s);
        call("POST", "/__relay/script", {{"mode", "renew"}, {"peers", Json::array()}, {"key", true}, {"seconds", 30}});
        app.manage(state);
        app.add_window("main", service + "/");
        app.set_processes(std::make_shared<NoProcesses>());
        app::Preferences p;
        p.presence = true;
        state->preferences.set(p);
    }
    void TearDown() override {
        if (!service_) return;
        app.invoke("main", "desktop_relay_stop");
        app.invoke("main", "desktop_presence", R"({"token":null})");
    }

    platform::testing::MemoryApp::Answer start_relay() {
        const auto lease = call("POST", "/__relay/start-lease", {{"seconds", 3600}})["token"];
        const Json args = {{"token", lease}, {"externalIp", relay_ip}, {"maxMbps", 10}, {"port", turn_port}};
        return app.invoke("main", "desktop_relay_start", args.dump());
    }
    std::string relay_state() { return app.invoke("main", "desktop_relay_status").json()["state"].get<std::string>(); }
    bool pair(const std::string& token) {
        return app.invoke("main", "desktop_presence", Json{{"token", token}}.dump()).ok;
    }
    // The presence records of token once there are n of them.
    Json presence_records(const std::string& token, std::size_t n, std::chrono::milliseconds timeout) {
        Json r;
        wait_until([&] { return (r = received(token)).size() >= n; }, timeout);
        return r;
    }

    static fixture::DevService* service_;
    platform::testing::MemoryApp app{app::app_manifest(), app::find_command};
    std::shared_ptr<app::NativeState> state = std::make_shared<app::NativeState>(app::Preferences{});
    const uint16_t turn_port = [] {
        asio::io_context io;
        asio::ip::udp::socket s(io, {asio::ip::address_v4::any(), 0});
        return s.local_endpoint().port();
    }();
};

fixture::DevService* ServiceAnswers::service_ = nullptr;

// Every endpoint, every shape: the failure of an unreadable answer, within
// the request's time limit, and no more memory than a bounded answer takes.
TEST_F(ServiceAnswers, AnswersPastTheirBoundFailInTimeAndTakeNoMemory) {
    struct Endpoint {
        const char* name;
        std::chrono::milliseconds limit;
        // Makes the request answer with a body of the shape and gives what
        // the companion made of it, once it did.
        std::function<std::string(const std::string& shape)> run;
    };
    const Endpoint endpoints[] = {
        {"key", relay_limit,
         [&](const std::string& shape) {
             call("POST", "/__relay/script", {{"key", shape}});
             return start_relay().text;
         }},
        {"heartbeat", relay_limit,
         [&](const std::string& shape) {
             call("POST", "/__relay/script", {{"key", true}, {"mode", "shape"}, {"shape", shape}});
             if (!start_relay().ok) return std::string("start refused");
             wait_until([&] { return relay_state() != "connecting"; }, relay_limit + slack);
             return relay_state();
         }},
        // A lost cycle: no report, and the next configuration request one
        // wait after the limit at the latest.
        {"configuration", presence_limit,
         [&](const std::string& shape) {
             const auto token = presence_token("conf" + shape);
             call("POST", "/__presence/answers",
                  {{"token", token}, {"answers", Json::array({{{"shape", shape}}, {{"body", Json::object()}}})}});
             if (!pair(token)) return std::string("pairing refused");
             const auto r = presence_records(token, 2, presence_limit + presence_wait + slack);
             if (r.size() < 2) return std::string("no second request");
             if (r[1]["method"] != "GET") return std::string("a report after the unreadable answer");
             return std::string("lost cycle");
         }},
        // The report's answer is not read: the loop goes on to its wait.
        {"report", presence_limit,
         [&](const std::string& shape) {
             const auto token = presence_token("rep" + shape);
             call("POST", "/__presence/answers",
                  {{"token", token}, {"answers", Json::array({{{"body", Json::object()}}})}, {"report", shape}});
             if (!pair(token)) return std::string("pairing refused");
             const auto r = presence_records(token, 3, presence_limit + presence_wait + slack);
             if (r.size() < 3) return std::string("no request after the report");
             return std::string(r[1]["method"] == "PUT" && r[2]["method"] == "GET" ? "next cycle" : "out of order");
         }},
    };
    const std::map<std::string, std::string> wanted = {
        {"key", "Clé invalide"}, {"heartbeat", "Heartbeat invalide"}, {"configuration", "lost cycle"},
        {"report", "next cycle"}};

    for (const auto& endpoint : endpoints) {
        for (const std::string shape : shapes) {
            fixture::reset_peak_memory();
            const std::size_t before = fixture::peak_memory();
            const auto began = Clock::now();
            const std::string outcome = endpoint.run(shape);
            const auto took = Clock::now() - began;
            const std::string what = std::string(endpoint.name) + " " + shape;
            EXPECT_EQ(outcome, wanted.at(endpoint.name)) << what;
            // A presence cycle adds its wait to the request.
            EXPECT_LT(took, endpoint.limit + presence_wait + slack) << what;
            EXPECT_LE(fixture::peak_memory(), before + fixture::peak_growth_bound) << what;
            app.invoke("main", "desktop_relay_stop");
            app.invoke("main", "desktop_presence", R"({"token":null})");
        }
    }
}

// A relay runs with a heartbeat every second and renewals of three; forty
// pairings in a row meet a presence endpoint that never answers. The
// heartbeats keep their schedule, the relay never says "running" on a
// lapsed renewal, and every left-behind loop sends its final report.
TEST_F(ServiceAnswers, HeartbeatsKeepTheirScheduleWhateverPresenceDoes) {
    call("POST", "/__relay/script", {{"peers", {peer}}, {"seconds", 3}});
    const std::size_t earlier = call("GET", "/__relay/beats")["log"].size();
    ASSERT_TRUE(start_relay().ok);
    ASSERT_TRUE(wait_until([&] { return relay_state() == "running"; }, relay_limit));

    std::vector<std::string> tokens;
    for (int i = 0; i < 40; ++i) {
        tokens.push_back(presence_token("silent" + std::to_string(i)));
        call("POST", "/__presence/answers", {{"token", tokens.back()}, {"answers", Json::array({{{"delay", 30}}})}});
    }
    for (const auto& token : tokens) ASSERT_TRUE(pair(token));

    std::vector<std::pair<double, std::string>> states;
    for (const auto until = Clock::now() + 8s; Clock::now() < until; std::this_thread::sleep_for(50ms))
        states.emplace_back(wall_now(), relay_state());

    const double ended = wall_now();
    const Json log = call("GET", "/__relay/beats")["log"];
    ASSERT_GT(log.size(), earlier + 5);
    EXPECT_GE(log.back()["at"].get<double>(), ended - 1.5) << "the heartbeats stopped";
    for (std::size_t i = earlier + 1; i < log.size(); ++i) {
        ASSERT_FALSE(log[i - 1]["answered"].is_null()) << "heartbeat " << i - 1 << " got no renewal";
        EXPECT_LE(log[i]["at"].get<double>() - log[i - 1]["answered"].get<double>(), 1.5) << "heartbeat " << i;
    }
    for (const auto& [at, text] : states) {
        if (text != "running") continue;
        double lease_end = 0;
        for (const auto& beat : log)
            if (!beat["answered"].is_null() && beat["answered"].get<double>() <= at)
                lease_end = std::max(lease_end, beat["exp"].get<double>());
        EXPECT_LT(at, lease_end) << "\"running\" on a lapsed renewal";
    }
    // The last loop still runs; all the others have ended with their report.
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        const Json r = received(tokens[i]);
        ASSERT_FALSE(r.empty()) << tokens[i];
        EXPECT_EQ(r.back()["raw"], R"({"activity":null,"detected":[]})") << tokens[i];
    }
}

// Two hundred requests that the stand-in answers only once all of them have
// arrived: all complete, and no thread was started for them.
TEST_F(ServiceAnswers, ManyRequestsInFlightTakeNoThread) {
    if (!fixture::concurrent_tls_is_safe())
        GTEST_SKIP() << "this system cannot set up two hundred TLS connections at once";
    constexpr int count = 200;
    auto client = *http::Client::create();
    http::Request request;
    request.url = service + "/__hold?count=" + std::to_string(count) + "&group=" + new_uuid_v4();
    request.timeout = 30s;

    const std::size_t threads_before = thread_count();
    std::atomic<int> answered{0}, complete{0};
    auto one = [&]() -> Task<void> {
        auto r = co_await client->exchange(request);
        if (r && r->status == 200 && !r->body_error && Json::parse(r->body)["arrived"] == count) ++answered;
        ++complete;
    };
    for (int i = 0; i < count; ++i) asio::co_spawn(app.runtime().executor(), one, asio::detached);
    std::size_t threads_most = threads_before;
    wait_until(
        [&] {
            threads_most = std::max(threads_most, thread_count());
            return complete == count;
        },
        40s);
    EXPECT_EQ(complete, count);
    EXPECT_EQ(answered, count);
    EXPECT_LE(threads_most, threads_before);
}

}  // namespace
}  // namespace brivane
