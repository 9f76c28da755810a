// The Toolhelp snapshot as the scan uses it, against programs this test
// starts under the catalogue's executable names.
#include <gtest/gtest.h>

#include <windows.h>

#include <ctime>
#include <vector>

#include "fixture.h"
#include "platform/win32/process_lister.h"
#include "presence/scan.h"

using namespace brivane;
using brivane::fixture::win32::beside_me;
using brivane::fixture::win32::Child;
using brivane::fixture::win32::ScratchFolder;

namespace {

// The sleeper copied under a name, so that the system records that name.
std::filesystem::path sleeper_named(const ScratchFolder& dir, const wchar_t* name) {
    const auto program = dir.path() / name;
    CopyFileW(beside_me(L"presence_test_sleeper.exe").c_str(), program.c_str(), TRUE);
    return program;
}

TEST(ToolhelpSnapshot, FindsStartedGamesByTheirExecutableNames) {
    ScratchFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const auto before = std::uint64_t(std::time(nullptr));
    Child roblox(sleeper_named(dir, L"RobloxPlayerBeta.exe"), L"");
    Child cs2(sleeper_named(dir, L"cs2.exe"), L"");
    ASSERT_TRUE(roblox.started());
    ASSERT_TRUE(cs2.started());

    platform::win32::ToolhelpProcessLister lister;
    const std::pair<DWORD, const char*> expected[] = {{roblox.pid(), "RobloxPlayerBeta.exe"}, {cs2.pid(), "cs2.exe"}};
    for (auto [pid, name] : expected) {
        SCOPED_TRACE(name);
        const platform::ProcessEntry* found = nullptr;
        std::vector<platform::ProcessEntry> all;
        // A process shows up once Wine has started it.
        for (int i = 0; i < 100 && !found; ++i) {
            all = lister.snapshot();
            for (const auto& e : all)
                if (e.pid == pid) found = &e;
            if (!found) Sleep(50);
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(found->name, name);
        EXPECT_GE(found->start_seconds + 2, before);
        EXPECT_LE(found->start_seconds, std::uint64_t(std::time(nullptr)) + 2);
    }

    auto scan = presence::scan_activity(lister, true, false, {"roblox", "cs2"});
    EXPECT_EQ(scan.detected, (std::vector<std::string>{"roblox", "cs2"}));
    ASSERT_TRUE(scan.activity);
    EXPECT_EQ((*scan.activity)["app"], "roblox");
}

}  // namespace
