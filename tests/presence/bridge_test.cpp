// desktop_presence and its loop as the page and the service see them: the
// page pairs through the in-memory shell, the loop talks to the local
// stand-in service over HTTPS, and the scan sees real processes. The test
// runs in a network and a process table of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/manifest.h"
#include "app/state.h"
#include "brivane/build_settings.h"
#include "devservice_process.h"
#include "named_process.h"
#include "platform/http/http_client.h"
#include "platform/testing/memory_shell.h"
#include "presence/loop.h"
#include "temp_dir.h"

using namespace brivane;
using namespace std::chrono_literals;
using Records = std::vector<Json>;

namespace {

constexpr auto kWait = 400ms;
constexpr auto kLimit = 1000ms;
const std::string kService = "https://" + std::string(settings::service_host);
const std::string kFinal = R"({"activity":null,"detected":[]})";

std::string token(const std::string& tag, std::size_t length = 40) {
    std::string t = std::string(settings::presence_token_prefix) + tag;
    t.resize(std::max(length, t.size()), 'x');
    return t;
}

// The stand-in service on port 443 of this test's own loopback.
class Service {
public:
    Service() {
        if (!process_.ready()) throw std::runtime_error("the stand-in service did not start");
        client_ = *http::Client::create();
    }

    void answer(const std::string& tok, const Json& answers) {
        http::Request r;
        r.method = "POST";
        r.url = kService + "/__presence/answers";
        auto sent = client_->send(http::with_json_body(r, Json{{"token", tok}, {"answers", answers}}));
        if (!sent || sent->status != 204) throw std::runtime_error("the service refused the answers");
    }
    Records received(const std::string& tok) {
        http::Request r;
        r.url = kService + "/__presence/received?token=" + tok;
        auto got = client_->send(r);
        if (!got || got->status != 200) return {};
        return Json::parse(got->body).get<Records>();
    }
    // Polls until done(records) holds; gives the records either way.
    Records wait_for(const std::string& tok, const std::function<bool(const Records&)>& done,
                     std::chrono::milliseconds timeout = 6s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        Records r = received(tok);
        while (!done(r) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(30ms);
            r = received(tok);
        }
        return r;
    }

private:
    fixture::DevService process_;
    std::shared_ptr<http::Client> client_;
};

int count(const Records& r, const char* method) {
    return int(std::count_if(r.begin(), r.end(), [&](const Json& e) { return e["method"] == method; }));
}
bool has_final(const Records& r) {
    return std::any_of(r.begin(), r.end(), [](const Json& e) { return e["method"] == "PUT" && e["raw"] == kFinal; });
}
double gap(const Json& from, const Json& to) { return to["at"].get<double>() - from["at"].get<double>(); }

// A process that the scan sees under a catalogue name.
using Running = fixture::NamedProcess;

class PresenceBridge : public ::testing::Test {
protected:
    // obs runs throughout, so that a cycle's report (which detects it under
    // the service's default configuration) never looks like a final one.
    static void SetUpTestSuite() {
        presence::set_loop_timings_for_tests({kWait, kLimit});
        if (settings::dev_certificate.empty()) return;
        service_ = new Service();
        dir_ = new fixture::TempDir();
        obs_ = new Running(dir_->path(), "obs64.exe");
    }
    static void TearDownTestSuite() {
        delete obs_;
        delete dir_;
        delete service_;
        service_ = nullptr;
    }
    void SetUp() override {
        if (!service_) GTEST_SKIP() << "built without a development certificate";
        app.manage(state);
        app.add_window("main", kService + "/");
        app.set_processes(fixture::system_processes());
        set_presence(true);
    }
    void set_presence(bool on) {
        app::Preferences p;
        p.presence = on;
        state->preferences.set(p);
    }
    platform::testing::MemoryApp::Answer pair(const Json& tok) {
        return app.invoke("main", "desktop_presence", Json{{"token", tok}}.dump());
    }
    std::uint64_t generation() const { return state->presence_generation->load(); }
    Service& service() { return *service_; }

    static Service* service_;
    static fixture::TempDir* dir_;
    static Running* obs_;
    platform::testing::MemoryApp app{app::app_manifest(), app::find_command};
    std::shared_ptr<app::NativeState> state = std::make_shared<app::NativeState>(app::Preferences{});
};
Service* PresenceBridge::service_ = nullptr;
fixture::TempDir* PresenceBridge::dir_ = nullptr;
Running* PresenceBridge::obs_ = nullptr;

TEST_F(PresenceBridge, TokenFormIsCheckedBeforeAnythingChanges) {
    const std::string running = token("running");
    ASSERT_TRUE(pair(running).ok);
    service().wait_for(running, [](const Records& r) { return count(r, "PUT") >= 1; });
    const auto before = generation();

    const std::string prefix(settings::presence_token_prefix);
    const std::string refused[] = {
        token("short", 26),
        token("long", 81),
        prefix + "." + token("dot").substr(prefix.size() + 1),
        std::string(1, prefix[0] == 'a' ? 'b' : 'a') + token("other").substr(1),
        prefix + "caf\xc3\xa9" + token("accent").substr(prefix.size() + 5),
        prefix + "with space" + token("space").substr(prefix.size() + 10),
        prefix,
        "",
    };
    for (const auto& t : refused) {
        auto a = pair(t);
        EXPECT_FALSE(a.ok) << t;
        EXPECT_EQ(a.text, "Jeton Presence invalide") << t;
    }
    EXPECT_EQ(generation(), before);
    std::this_thread::sleep_for(kWait * 2);
    EXPECT_FALSE(has_final(service().received(running))) << "a refused token stopped the running loop";

    // The accepted form at both ends of its length, every allowed character.
    for (const auto& t : {token("AZaz09-_", 27), token("AZaz09-_", 80)}) {
        EXPECT_TRUE(pair(t).ok) << t;
        EXPECT_EQ(service().wait_for(t, [](const Records& r) { return count(r, "GET") >= 1; }).size() >= 1, true) << t;
    }
}

TEST_F(PresenceBridge, ArgumentsAndGuardComeFirst) {
    const auto before = generation();
    auto number = app.invoke("main", "desktop_presence", R"({"token":5})");
    EXPECT_EQ(number.text, "Argument « token » invalide pour la commande desktop_presence.");
    auto missing = app.invoke("main", "desktop_presence", "{}");
    EXPECT_EQ(missing.text, "Argument « token » manquant pour la commande desktop_presence.");
    app.window("main")->navigate("https://accounts." + std::string(settings::service_host) + "/");
    auto refused = pair(nullptr);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "Commande réservée à l’application Brivane.");
    EXPECT_EQ(generation(), before);
}

TEST_F(PresenceBridge, ReportsWhatTheServiceAllowsAmongRealProcesses) {
    fixture::TempDir dir;
    Running cs2(dir.path(), "cs2.exe"), spotify(dir.path(), "spotify.exe");
    std::uint64_t start = 0;
    for (const auto& p : fixture::system_processes()->snapshot())
        if (p.name == "cs2.exe") start = p.start_seconds * 1000;
    ASSERT_NE(start, 0u);
    const std::string cs2_activity = R"({"app":"cs2","start":)" + std::to_string(start) + "}";

    struct Case {
        const char* tag;
        Json configuration;
        std::string report;
    } cases[] = {
        {"enabled", {{"enabled", {{"cs2", true}, {"spotify", false}}}, {"paused", false}},
         R"({"activity":)" + cs2_activity + R"(,"detected":["cs2"]})"},
        {"paused", {{"enabled", {{"cs2", true}, {"spotify", false}}}, {"paused", true}},
         R"({"activity":null,"detected":["cs2"]})"},
        {"noenabled", {{"paused", false}, {"other", 1}}, R"({"activity":null,"detected":[]})"},
        {"exactlytrue", {{"enabled", {{"cs2", "true"}, {"spotify", true}}}}, R"(spotify)"},
    };
    for (const auto& c : cases) {
        const std::string t = token(c.tag);
        service().answer(t, Json::array({{{"status", 200}, {"body", c.configuration}}}));
        ASSERT_TRUE(pair(t).ok) << c.tag;
        // Two cycles: the loop keeps reporting.
        auto r = service().wait_for(t, [](const Records& r) { return count(r, "PUT") >= 2; });
        ASSERT_GE(count(r, "PUT"), 2) << c.tag;
        const Json& get = r[0];
        const Json& put = r[1];
        EXPECT_EQ(get["method"], "GET");
        EXPECT_EQ(get["path"], "/api/v1/presence/bridge");
        EXPECT_EQ(get["headers"]["user-agent"], "BrivanePresence/1.3.0");
        EXPECT_EQ(get["headers"]["authorization"], "Bearer " + t);
        EXPECT_EQ(put["method"], "PUT");
        EXPECT_EQ(put["path"], "/api/v1/presence/bridge");
        EXPECT_EQ(put["headers"]["user-agent"], "BrivanePresence/1.3.0");
        EXPECT_EQ(put["headers"]["authorization"], "Bearer " + t);
        EXPECT_EQ(put["headers"]["content-type"], "application/json");
        if (std::string(c.tag) == "exactlytrue") {
            EXPECT_EQ(put["body"]["detected"], Json::array({"spotify"})) << put["raw"];
            EXPECT_EQ(put["body"]["activity"]["app"], "spotify") << put["raw"];
        } else {
            EXPECT_EQ(put["raw"], c.report) << c.tag;
        }
        EXPECT_GE(gap(r[1], r[2]), std::chrono::duration<double>(kWait).count() * 0.9) << c.tag;
    }
}

TEST_F(PresenceBridge, UnpairingSendsOneFinalReport) {
    const auto before = generation();
    EXPECT_TRUE(pair(nullptr).ok);  // nothing runs: nothing is sent

    const std::string t = token("unpair");
    ASSERT_TRUE(pair(t).ok);
    service().wait_for(t, [](const Records& r) { return count(r, "PUT") >= 1; });
    EXPECT_TRUE(pair(nullptr).ok);
    EXPECT_EQ(generation(), before + 3);
    auto r = service().wait_for(t, has_final, kWait + kLimit * 3);
    ASSERT_TRUE(has_final(r));
    std::this_thread::sleep_for(kWait * 3);
    r = service().received(t);
    EXPECT_EQ(r.back()["raw"], kFinal) << "the loop went on after its final report";
    EXPECT_EQ(std::count_if(r.begin(), r.end(), [](const Json& e) { return e["raw"] == kFinal; }), 1);
}

TEST_F(PresenceBridge, PairingWhilePresenceIsOffStopsTheRunningLoop) {
    const std::string running = token("wasrunning");
    ASSERT_TRUE(pair(running).ok);
    service().wait_for(running, [](const Records& r) { return count(r, "PUT") >= 1; });

    set_presence(false);
    const std::string refused = token("whileoff");
    auto a = pair(refused);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Activez la présence native avant l’appairage.");
    EXPECT_TRUE(has_final(service().wait_for(running, has_final)));
    std::this_thread::sleep_for(kWait * 2);
    EXPECT_TRUE(service().received(refused).empty());
}

TEST_F(PresenceBridge, SavingPresenceOffStopsTheRunningLoop) {
    fixture::TempDir config;
    app.set_config_dir(config.path());
    const std::string t = token("savedoff");
    ASSERT_TRUE(pair(t).ok);
    service().wait_for(t, [](const Records& r) { return count(r, "PUT") >= 1; });
    auto saved = app.invoke("main", "desktop_configure", R"({"preferences":{"presence":false}})");
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_TRUE(has_final(service().wait_for(t, has_final)));
}

TEST_F(PresenceBridge, NewPairingStartsAtOnceAndTheOldLoopEndsWithItsOwnToken) {
    const std::string first = token("first"), second = token("second");
    ASSERT_TRUE(pair(first).ok);
    service().wait_for(first, [](const Records& r) { return count(r, "PUT") >= 1; });
    ASSERT_TRUE(pair(second).ok);
    auto fresh = service().wait_for(second, [](const Records& r) { return count(r, "GET") >= 1; });
    ASSERT_FALSE(fresh.empty());

    auto old = service().wait_for(first, has_final);
    ASSERT_TRUE(has_final(old));
    // The old loop sleeps through its wait; the new one does not wait for it.
    EXPECT_LT(fresh[0]["at"].get<double>(), old.back()["at"].get<double>());
    std::this_thread::sleep_for(kWait * 3);
    old = service().received(first);
    EXPECT_EQ(old.back()["raw"], kFinal);
    EXPECT_EQ(old.back()["headers"]["authorization"], "Bearer " + first);
    EXPECT_GE(count(service().received(second), "PUT"), 2) << "the new loop stopped";
}

TEST_F(PresenceBridge, RejectedTokenEndsTheLoopAfterOneFinalReport) {
    for (int status : {401, 403}) {
        const std::string t = token("rejected" + std::to_string(status));
        service().answer(t, Json::array({{{"status", status}}}));
        ASSERT_TRUE(pair(t).ok);
        service().wait_for(t, has_final);
        std::this_thread::sleep_for(kWait * 3);
        auto r = service().received(t);
        ASSERT_EQ(r.size(), 2u) << status;
        EXPECT_EQ(r[0]["method"], "GET");
        EXPECT_EQ(r[1]["raw"], kFinal);
    }
}

TEST_F(PresenceBridge, OtherAnswersCostOneCycleAndAreRetried) {
    const Json ok = {{"status", 200}, {"body", {{"enabled", Json::object()}}}};
    const std::string moved_to = kService + "/api/v1/presence/bridge?followed=1";
    struct Case {
        const char* tag;
        Json answer;
    } cases[] = {
        {"server", {{"status", 500}}},
        {"moved", {{"status", 302}, {"location", moved_to}}},
        {"notjson", {{"status", 200}, {"text", "<html>maintenance</html>"}}},
    };
    for (const auto& c : cases) {
        const std::string t = token(c.tag);
        service().answer(t, Json::array({c.answer, ok}));
        ASSERT_TRUE(pair(t).ok);
        auto r = service().wait_for(t, [](const Records& r) { return count(r, "PUT") >= 1; });
        ASSERT_GE(r.size(), 3u) << c.tag;
        EXPECT_EQ(r[0]["method"], "GET") << c.tag;
        EXPECT_EQ(r[1]["method"], "GET") << c.tag << ": reported after a failed configuration";
        EXPECT_EQ(r[1]["path"], "/api/v1/presence/bridge") << c.tag;
        EXPECT_GE(gap(r[0], r[1]), std::chrono::duration<double>(kWait).count() * 0.9) << c.tag;
        EXPECT_EQ(r[2]["raw"], R"({"activity":null,"detected":[]})") << c.tag;
    }
}

TEST_F(PresenceBridge, AServiceThatDoesNotAnswerCostsOneCycle) {
    const std::string t = token("slow");
    const double limit = std::chrono::duration<double>(kLimit).count();
    const double wait = std::chrono::duration<double>(kWait).count();
    service().answer(t, Json::array({{{"delay", limit * 3}}, {{"status", 200}, {"body", Json::object()}}}));
    ASSERT_TRUE(pair(t).ok);
    auto r = service().wait_for(t, [](const Records& r) { return count(r, "PUT") >= 1; });
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r[1]["method"], "GET");
    // Given up at the limit, then one wait: well before the slow answer came.
    EXPECT_GE(gap(r[0], r[1]), (limit + wait) * 0.9);
    EXPECT_LT(gap(r[0], r[1]), limit * 3);
    EXPECT_EQ(r[2]["method"], "PUT");
}

}  // namespace
