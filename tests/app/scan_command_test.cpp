// desktop_scan as the page calls it: guard, preferences, the VR keys only.
#include <gtest/gtest.h>

#include <ctime>

#include "app/commands.h"
#include "app/manifest.h"
#include "app/state.h"
#include "brivane/build_settings.h"
#include "platform/process_lister.h"
#include "platform/testing/memory_shell.h"

using namespace brivane;

namespace {

// Each snapshot returns the list given at construction, so what a scan finds doesn't depend on the
// processes of the machine running the test.
class FixedLister : public platform::ProcessLister {
public:
    explicit FixedLister(std::vector<platform::ProcessEntry> entries) : entries_(std::move(entries)) {}
    std::vector<platform::ProcessEntry> snapshot() const override { return entries_; }

private:
    std::vector<platform::ProcessEntry> entries_;
};

struct ScanCommand : ::testing::Test {
    platform::testing::MemoryApp app{app::app_manifest(), app::find_command};
    // The fixture keeps its own pointer to the state it hands to the app, so a preference set here
    // is the one the next command reads.
    std::shared_ptr<app::NativeState> state = std::make_shared<app::NativeState>(app::Preferences{});
    ScanCommand() {
        app.manage(state);
        const uint64_t now = uint64_t(std::time(nullptr));
        // Only vrserver.exe may show in an answer. The two games are listed so that an empty
        // "detected" and a null "activity" mean they were left out, not that they weren't running.
        app.set_processes(std::make_shared<FixedLister>(std::vector<platform::ProcessEntry>{
            {1, "vrserver.exe", now}, {2, "cs2.exe", now}, {3, "RobloxPlayerBeta.exe", now}}));
        app.add_window("main", "https://" + std::string(settings::service_host) + "/");
    }
    // Replaces the whole record: preferences other than these two go back to their defaults.
    void set(bool presence, bool vr) {
        app::Preferences p;
        p.presence = presence;
        p.vr_detection = vr;
        state->preferences.set(p);
    }
};

}  // namespace

TEST_F(ScanCommand, ReportsVrRuntimesOnlyAndKeepsItsKeyOrder) {
    struct Case {
        bool presence, vr;
        // Compared as text, not as parsed JSON, so a moved key or an added space fails the test.
        const char* answer;
    } cases[] = {
        {false, false, R"({"detected":[],"activity":null,"vr":false,"steamvr":false,"virtualDesktop":false,"alvr":false})"},
        {true, false, R"({"detected":[],"activity":null,"vr":false,"steamvr":false,"virtualDesktop":false,"alvr":false})"},
        {false, true, R"({"detected":[],"activity":null,"vr":true,"steamvr":true,"virtualDesktop":false,"alvr":false})"},
        {true, true, R"({"detected":[],"activity":null,"vr":true,"steamvr":true,"virtualDesktop":false,"alvr":false})"},
    };
    for (const auto& c : cases) {
        set(c.presence, c.vr);
        auto a = app.invoke("main", "desktop_scan");
        ASSERT_TRUE(a.ok) << a.text;
        EXPECT_EQ(a.text, c.answer) << c.presence << c.vr;
    }
}

// Both preferences are on, so neither failure below can come from a switch that is off.
TEST_F(ScanCommand, GuardAndMissingPieces) {
    set(true, true);
    // Same window label, but a subdomain of the service host: the guard has to refuse it.
    app.window("main")->navigate("https://accounts." + std::string(settings::service_host) + "/");
    auto refused = app.invoke("main", "desktop_scan");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "Commande réservée à l’application Brivane.");

    // Back on the service origin the guard lets the call through, which leaves the absent lister
    // as the cause of the second error.
    app.window("main")->navigate("https://" + std::string(settings::service_host) + "/");
    app.set_processes(nullptr);
    auto unavailable = app.invoke("main", "desktop_scan");
    EXPECT_FALSE(unavailable.ok);
    EXPECT_EQ(unavailable.text, "Détection indisponible");
}
