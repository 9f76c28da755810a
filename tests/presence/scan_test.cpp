/*
 * Tests the activity scan from process names to the JSON text handed to the desktop. A fake lister
 * supplies fixed process entries, so matching against the catalogue, the allow-set, start times
 * and VR runtimes can be checked without starting programs. The fixture class points LOCALAPPDATA
 * at a folder that was never created, which keeps a real Roblox log on the machine out of the
 * results. Later tests cover the catalogue itself, the lower-casing that name matching rests on,
 * and the asynchronous desktop scan with its failure text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <limits>
#include <stdexcept>

#include "presence/catalogue.h"
#include "presence/names.h"
#include "presence/scan.h"
#include "log_fixture.h"
#include "temp_dir.h"

using namespace brivane;
using namespace brivane::presence;
using brivane::platform::ProcessEntry;

namespace {

// Returns the same entries on each call, or throws when fail is set, to stand for a process table
// that cannot be read.
class FakeLister : public platform::ProcessLister {
public:
    explicit FakeLister(std::vector<ProcessEntry> entries, bool fail = false) : entries_(std::move(entries)), fail_(fail) {}
    std::vector<ProcessEntry> snapshot() const override {
        if (fail_) throw std::runtime_error("no process table");
        return entries_;
    }

private:
    std::vector<ProcessEntry> entries_;
    bool fail_;
};

// The id is 0 throughout, as these tests compare names and start times only.
ProcessEntry proc(std::string name, std::uint64_t start = 1'700'000'000) { return {0, std::move(name), start}; }

// No game log unless a test provides one.
class ScanTest : public ::testing::Test {
protected:
    void SetUp() override { fixture::set_local_app_data(dir_.path() / "none"); }
    // The variable belongs to the process, not to the test, so it is removed here before another
    // test can see a path into a deleted folder.
    void TearDown() override { fixture::unset_local_app_data(); }
    fixture::TempDir dir_;
};

// One scan and its outcome. Process starts are in seconds, while start here is the expected value
// in milliseconds; it is not looked at when app is null.
struct ActivityCase {
    const char* what;
    std::vector<ProcessEntry> running;
    AllowSet allowed;
    bool activities_on;
    std::vector<std::string> detected;
    const char* app;  // nullptr: no activity
    std::uint64_t start;
};

// Starts are multiplied by 1000, so the earlier cs2 at 1'700'000'007 gives 1'700'000'007'000. At
// max / 1000 the product still fits and loses only the remainder of the division; one second more
// would overflow, and the result stays at the maximum instead of wrapping to a small number. In
// the case on catalogue order, cs2 is reported although spotify started earlier: position in the
// catalogue picks the activity, and start times matter only within one entry.
TEST_F(ScanTest, MatchesCatalogueEntriesInOrder) {
    const ActivityCase cases[] = {
        {"capitals match", {proc("RobloxPlayerBeta.exe")}, {"roblox"}, true, {"roblox"}, "roblox", 1'700'000'000'000},
        {"no extension does not", {proc("robloxplayerbeta")}, {"roblox"}, true, {}, nullptr, 0},
        {"whole names only", {proc("xcs2.exe"), proc("cs2.exe.bak")}, {"cs2"}, true, {}, nullptr, 0},
        {"earliest start of the entry's processes",
         {proc("javaw.exe", 1'700'000'100), proc("minecraftlauncher.exe", 1'700'000'000)},
         {"minecraft"}, true, {"minecraft"}, "minecraft", 1'700'000'000'000},
        {"earliest among two of one name",
         {proc("cs2.exe", 1'700'000'500), proc("cs2.exe", 1'700'000'007)},
         {"cs2"}, true, {"cs2"}, "cs2", 1'700'000'007'000},
        {"catalogue order, not process order",
         {proc("spotify.exe", 5), proc("cs2.exe", 9)},
         {"cs2", "spotify"}, true, {"cs2", "spotify"}, "cs2", 9'000},
        {"allow-set filters", {proc("cs2.exe", 9), proc("spotify.exe", 5)}, {"spotify"}, true, {"spotify"}, "spotify", 5'000},
        {"empty allow-set", {proc("cs2.exe")}, {}, true, {}, nullptr, 0},
        {"ids compare exactly", {proc("cs2.exe")}, {"CS2", "cs2 "}, true, {}, nullptr, 0},
        {"steam and media never",
         {proc("steam"), proc("steam.exe"), proc("media"), proc("media.exe"), proc(""), proc("obs64.exe", 3)},
         {"steam", "media", "obs"}, true, {"obs"}, "obs", 3'000},
        {"presence off", {proc("cs2.exe"), proc("spotify.exe")}, {"cs2", "spotify"}, false, {}, nullptr, 0},
        {"start saturates",
         {proc("code.exe", std::numeric_limits<std::uint64_t>::max() / 1000 + 1)},
         {"vscode"}, true, {"vscode"}, "vscode", std::numeric_limits<std::uint64_t>::max()},
        {"largest start that fits",
         {proc("code.exe", std::numeric_limits<std::uint64_t>::max() / 1000)},
         {"vscode"}, true, {"vscode"}, "vscode", std::numeric_limits<std::uint64_t>::max() / 1000 * 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeLister lister(c.running);
        auto r = scan_activity(lister, c.activities_on, true, c.allowed);
        EXPECT_EQ(r.detected, c.detected);
        // The remaining checks read the activity, which is not there in these cases.
        if (!c.app) {
            EXPECT_FALSE(r.activity.has_value());
            continue;
        }
        ASSERT_TRUE(r.activity.has_value());
        EXPECT_EQ(*r.activity, (Json{{"app", c.app}, {"start", c.start}}));
        // JSON equality compares numbers by value, so a signed start would pass the line above.
        // The type matters for the saturated case, which does not fit a signed integer.
        EXPECT_TRUE((*r.activity)["start"].is_number_unsigned());
    }
}

// Only the three runtime flags are listed; the combined vr flag is derived from them in the loop.
struct VrCase {
    std::vector<ProcessEntry> running;
    bool vr_on;
    bool steamvr, virtual_desktop, alvr;
};

// Unlike game names, runtime names count with or without .exe, and in any mix of capitals. The row
// with vrserver.ex and virtualdesktop holds near misses that must not match, and the last row has
// all three runtimes running with detection off. The allow-set is empty, so VR detection does not
// depend on it.
TEST_F(ScanTest, DetectsVrRuntimesByName) {
    const VrCase cases[] = {
        {{proc("vrserver.exe")}, true, true, false, false},
        {{proc("vrserver")}, true, true, false, false},
        {{proc("VRServer.EXE")}, true, true, false, false},
        {{proc("virtualdesktop.streamer.exe")}, true, false, true, false},
        {{proc("VirtualDesktop.Streamer")}, true, false, true, false},
        {{proc("alvr_server.exe")}, true, false, false, true},
        {{proc("alvr_dashboard.exe")}, true, false, false, true},
        {{proc("alvr_server")}, true, false, false, true},
        {{proc("alvr_dashboard"), proc("vrserver.ex"), proc("virtualdesktop")}, true, false, false, false},
        {{proc("vrserver.exe"), proc("alvr_server")}, true, true, false, true},
        {{proc("vrserver.exe"), proc("virtualdesktop.streamer"), proc("alvr_server")}, false, false, false, false},
    };
    for (const auto& c : cases) {
        // front() needs at least one process, so a row with an empty list must not be added.
        SCOPED_TRACE(c.running.front().name + (c.vr_on ? " vr on" : " vr off"));
        FakeLister lister(c.running);
        auto r = scan_activity(lister, true, c.vr_on, {});
        EXPECT_EQ(r.steamvr, c.steamvr);
        EXPECT_EQ(r.virtual_desktop, c.virtual_desktop);
        EXPECT_EQ(r.alvr, c.alvr);
        EXPECT_EQ(r.vr, c.steamvr || c.virtual_desktop || c.alvr);
    }
}

// The two switches are independent: turning activities off empties detected and activity but
// leaves the VR flags alone.
TEST_F(ScanTest, PresenceOffStillReportsVr) {
    FakeLister lister({proc("vrserver.exe"), proc("cs2.exe")});
    auto r = scan_activity(lister, false, true, {"cs2"});
    EXPECT_TRUE(r.detected.empty());
    EXPECT_FALSE(r.activity);
    EXPECT_TRUE(r.vr && r.steamvr);
}

TEST_F(ScanTest, RobloxActivityCarriesTheGameLog) {
    dir_.write("Roblox/logs/a.log", "! Joining game '0123456789abcdef0123456789abcdef0123' place 123456 \"userId\":77\n");
    fixture::set_local_app_data(dir_.path());
    // cs2 started earlier, yet roblox must be the activity, since it comes first in the catalogue.
    FakeLister lister({proc("robloxplayerbeta.exe", 10), proc("cs2.exe", 5)});

    auto r = scan_activity(lister, true, false, {"roblox", "cs2"});
    ASSERT_TRUE(r.activity);
    // The ids from the log are expected as strings, while start stays a number.
    EXPECT_EQ(*r.activity, (Json{{"app", "roblox"},
                                 {"start", 10'000u},
                                 {"inGame", true},
                                 {"jobId", "0123456789abcdef0123456789abcdef0123"},
                                 {"placeId", "123456"},
                                 {"userId", "77"}}));
    EXPECT_EQ(r.detected, (std::vector<std::string>{"roblox", "cs2"}));

    // The log only ever adds to roblox.
    auto other = scan_activity(lister, true, false, {"cs2"});
    EXPECT_EQ(*other.activity, (Json{{"app", "cs2"}, {"start", 5'000u}}));

    fixture::unset_local_app_data();
    // The process list is unchanged, so the missing fields show that they came from the log and
    // not from the process.
    auto without = scan_activity(lister, true, false, {"roblox"});
    EXPECT_EQ(*without.activity, (Json{{"app", "roblox"}, {"start", 10'000u}}));
}

TEST(ScanJson, KeysInTheirFixedOrder) {
    ScanResult r;
    r.detected = {"cs2", "spotify"};
    // The keys go in out of order on purpose. The text must show app, inGame, start within the
    // activity, and the outer keys in the order of the expected string.
    r.activity = Json{{"start", 1'000u}, {"app", "cs2"}, {"inGame", false}};
    r.vr = r.alvr = true;
    EXPECT_EQ(scan_result_json_text(r),
              R"({"detected":["cs2","spotify"],"activity":{"app":"cs2","inGame":false,"start":1000},)"
              R"("vr":true,"steamvr":false,"virtualDesktop":false,"alvr":true})");
    // An absent activity is written as null, so the key is there in both texts.
    EXPECT_EQ(scan_result_json_text(ScanResult{}),
              R"({"detected":[],"activity":null,"vr":false,"steamvr":false,"virtualDesktop":false,"alvr":false})");
}

// Order is part of the contract, because the first running entry becomes the activity. Steam and
// media, at positions 13 and 15, have no process names, which is why the scan does not detect
// them.
TEST(Catalogue, BuiltInEntriesInOrder) {
    auto catalogue = read_catalogue(catalogue_text());
    std::vector<std::string> ids;
    for (const auto& e : catalogue) {
        ids.push_back(e.id);
        // Running names are lower-cased before the comparison, so a catalogue name that is not
        // already in that form could not match.
        for (const auto& p : e.processes) EXPECT_EQ(comparable_name(p), p) << "not lower case: " << p;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"roblox", "minecraft", "fortnite", "valorant", "league", "cs2", "gtav",
                                             "rocketleague", "apex", "overwatch", "dota2", "eldenring", "vrchat",
                                             "steam", "spotify", "media", "vscode", "obs"}));
    EXPECT_EQ(catalogue[4].processes, std::vector<std::string>{"league of legends.exe"});
    EXPECT_TRUE(catalogue[13].processes.empty());
    EXPECT_TRUE(catalogue[15].processes.empty());
}

TEST(ComparableName, FullUnicodeLowerCase) {
    const std::pair<std::string, std::string> cases[] = {
        {"RobloxPlayerBeta.EXE", "robloxplayerbeta.exe"},
        {"ÉLDEN RİNG.exe", "élden ri\u0307ng.exe"},  // U+0130 maps to two code points
        {"ΟΔΥΣΣΕΥΣ 2.exe", "οδυσσευς 2.exe"},       // final sigma by context
        {"ＧＡＭＥ.exe", "ｇａｍｅ.exe"},
        {std::string("Bad\xff\xfe.EXE"), "bad\uFFFD\uFFFD.exe"},
        {std::string("cut\xC3"), "cut\uFFFD"},
    };
    for (const auto& [raw, lower] : cases) EXPECT_EQ(comparable_name(raw), lower) << raw;
}

// Runs the asynchronous scan to its end and returns its result, or nothing if it takes longer than
// 20 seconds, so that a stuck scan fails the test instead of hanging it.
std::optional<Result<std::string>> desktop_scan_with(std::shared_ptr<const platform::ProcessLister> lister,
                                                     bool presence, bool vr_detection) {
    // The promise outlives the runtime, which stops a late coroutine first.
    std::promise<Result<std::string>> done;
    // Must stay declared after the promise: locals are destroyed in reverse order, and the
    // coroutine holds references to both.
    Runtime rt(1, 1);
    asio::co_spawn(
        rt.executor(),
        [&]() -> Task<void> {
            done.set_value(co_await run_desktop_scan(rt.blocking_pool(), lister, presence, vr_detection));
        },
        asio::detached);
    auto f = done.get_future();
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
    return f.get();
}

// The desktop scan leaves detected and activity empty even with presence on and games running. The
// first two rows expect the same text, so presence has no effect, and vr_detection alone decides
// the flags.
TEST_F(ScanTest, DesktopScanReportsVrOnly) {
    auto lister = std::make_shared<FakeLister>(std::vector{proc("vrserver.exe"), proc("cs2.exe"), proc("spotify.exe")});
    struct Case {
        bool presence, vr_detection;
        const char* json;
    } cases[] = {
        {true, true,
         R"({"detected":[],"activity":null,"vr":true,"steamvr":true,"virtualDesktop":false,"alvr":false})"},
        {false, true,
         R"({"detected":[],"activity":null,"vr":true,"steamvr":true,"virtualDesktop":false,"alvr":false})"},
        {true, false,
         R"({"detected":[],"activity":null,"vr":false,"steamvr":false,"virtualDesktop":false,"alvr":false})"},
    };
    for (const auto& c : cases) {
        auto r = desktop_scan_with(lister, c.presence, c.vr_detection);
        ASSERT_TRUE(r.has_value()) << "scan did not finish";
        ASSERT_TRUE(r->ok()) << r->error();
        EXPECT_EQ(r->value(), c.json);
    }
}

TEST_F(ScanTest, DesktopScanFailureIsUnavailable) {
    // A lister that throws and a null lister must both end as an error result with the same text,
    // not as an exception.
    for (auto lister : {std::make_shared<FakeLister>(std::vector<ProcessEntry>{}, true), std::shared_ptr<FakeLister>()}) {
        auto r = desktop_scan_with(lister, true, true);
        ASSERT_TRUE(r.has_value()) << "scan did not finish";
        ASSERT_FALSE(r->ok());
        EXPECT_EQ(r->error(), "Détection indisponible");
    }
}

}  // namespace
