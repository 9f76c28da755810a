// The Toolhelp process lister against processes this test starts.
#include <gtest/gtest.h>

#include <ctime>

#include "fixture.h"
#include "platform/win32/process_lister.h"

using namespace brivane;
using brivane::fixture::win32::beside_me;
using brivane::fixture::win32::Child;
using brivane::fixture::win32::ScratchFolder;

namespace {

// Looks for a process in a snapshot by its id, giving a pointer into the caller's vector, or null.
// The tests start the helper program and use this to check that the lister reports its name and
// start time while it runs, and no longer lists it once its Child has ended.
const platform::ProcessEntry* find_pid(const std::vector<platform::ProcessEntry>& all, std::uint64_t pid) {
    for (const auto& e : all)
        if (e.pid == pid) return &e;
    return nullptr;
}

TEST(ToolhelpProcessLister, FindsAStartedProgramByItsFileName) {
    ScratchFolder dir;
    ASSERT_FALSE(dir.path().empty());
    // Capitals and a name that is not ASCII, as the system has them.
    const auto program = dir.path() / L"RobloxPlayerBeta Zo\u00e9.exe";
    ASSERT_TRUE(CopyFileW(beside_me(L"win32_test_helper.exe").c_str(), program.c_str(), TRUE));

    const auto before = std::uint64_t(std::time(nullptr));
    Child child(program, L"sleep");
    ASSERT_TRUE(child.started());

    platform::win32::ToolhelpProcessLister lister;
    const platform::ProcessEntry* found = nullptr;
    // Declared outside the loop because found points into it and is read after the loop.
    std::vector<platform::ProcessEntry> all;
    // Up to 100 tries 50 ms apart, about 5 seconds, ending at the first hit.
    for (int i = 0; i < 100 && !found; ++i) {
        all = lister.snapshot();
        found = find_pid(all, child.pid());
        if (!found) Sleep(50);
    }
    const auto after = std::uint64_t(std::time(nullptr));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "RobloxPlayerBeta Zo\xC3\xA9.exe");
    // Two seconds of slack either way; adding them here avoids a subtraction on unsigned values.
    EXPECT_GE(found->start_seconds + 2, before);
    EXPECT_LE(found->start_seconds, after + 2);
    // This process is there too, and the full path is there for who needs it.
    ASSERT_TRUE(find_pid(all, GetCurrentProcessId()));
    auto image = platform::win32::process_image_path(child.pid());
    ASSERT_TRUE(image);
    // Compares the files themselves, so two spellings of one path still match.
    EXPECT_TRUE(std::filesystem::equivalent(*image, program));
}

TEST(ToolhelpProcessLister, AnEndedProgramIsGone) {
    platform::win32::ToolhelpProcessLister lister;
    DWORD pid = 0;
    {
        Child child(beside_me(L"win32_test_helper.exe"), L"sleep");
        ASSERT_TRUE(child.started());
        pid = child.pid();
    }
    // The snapshot is a temporary, so the pointer is only tested for null, not followed.
    EXPECT_FALSE(find_pid(lister.snapshot(), pid));
}

}  // namespace
