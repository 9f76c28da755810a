// The client library found on Windows through a scratch OpenVR paths file,
// by full path only.
#include <gtest/gtest.h>

#include <fstream>

#include "../../platform/win32/fixture.h"
#include "vr/runtime.h"
#include "vr/runtime_windows.h"

using namespace brivane;
using brivane::fixture::win32::beside_me;
using brivane::fixture::win32::ScratchFolder;

namespace {

// The paths file as the runtime writes it: JSON, UTF-8.
void write_paths_file(const std::filesystem::path& local, const std::string& runtime_json) {
    // The folder may already exist from an earlier call, which is no error, and truncating lets a
    // test replace the file halfway through.
    std::filesystem::create_directories(local / L"openvr");
    std::ofstream out(local / L"openvr" / L"openvrpaths.vrpath", std::ios::binary | std::ios::trunc);
    // The argument is pasted in as it stands, so it must already be valid JSON, such as an array
    // of json_path results.
    out << R"({"config":[],"runtime":)" << runtime_json << "}";
}

// Turns a path into a quoted JSON string, doubling each backslash: C:\a becomes "C:\\a". Other
// UTF-8 bytes pass through unchanged, and a quotation mark needs no care because Windows forbids
// it in file names.
std::string json_path(const std::filesystem::path& path) {
    std::string out = "\"";
    const auto u8 = path.u8string();
    for (char8_t c : u8) {
        if (c == u8'\\') out += '\\';
        out += char(c);
    }
    return out + "\"";
}

// Asks the process which file it loaded under this name; an empty path means none. The buffer is
// sized for the longest path Windows allows, then cut to the length returned.
std::filesystem::path loaded_library() {
    HMODULE module = GetModuleHandleW(L"openvr_api.dll");
    if (!module) return {};
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(module, path.data(), DWORD(path.size())));
    return path;
}

std::filesystem::path standin() { return beside_me(L"standin\\openvr_api.dll"); }

struct WindowsLibrary : ::testing::Test {
    ScratchFolder dir;
    std::filesystem::path local;
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        ASSERT_TRUE(std::filesystem::exists(standin()));
        // The executable's folder is looked at first, so a library lying there would hide the
        // runtime folders under test.
        ASSERT_FALSE(std::filesystem::exists(beside_me(L"openvr_api.dll")));
        local = dir.path() / L"Local";
        ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", local.c_str()));
    }
    void TearDown() override { SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr); }
};

TEST_F(WindowsLibrary, BesideTheExecutableThenEachRuntimeFolder) {
    const auto first = dir.path() / L"Steam Zo\u00e9" / L"SteamVR";
    const auto second = dir.path() / L"\u4e2d";
    // The middle entry is a relative path. It is missing from the expected list below, since only
    // full paths may be tried.
    write_paths_file(local, "[" + json_path(first) + R"(,"relative\\SteamVR",)" + json_path(second) + "]");
    const std::vector<std::filesystem::path> expected = {
        beside_me(L"openvr_api.dll"),
        first / L"bin" / L"win64" / L"openvr_api.dll",
        second / L"bin" / L"win64" / L"openvr_api.dll",
    };
    EXPECT_EQ(vr::windows_library_paths(), expected);

    // No paths file, or no LOCALAPPDATA: only the executable's folder.
    std::filesystem::remove_all(local);
    EXPECT_EQ(vr::windows_library_paths(), std::vector<std::filesystem::path>{expected.front()});
    SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
    EXPECT_EQ(vr::windows_library_paths(), std::vector<std::filesystem::path>{expected.front()});
}

// One test for the loading, since a process keeps the library it found.
TEST_F(WindowsLibrary, LoadedFromTheRuntimeFolderNeverFromTheCurrentFolderOrPath) {
    // A library in the current folder and on PATH is not taken.
    const auto planted = dir.path() / L"planted";
    std::filesystem::create_directories(planted);
    ASSERT_TRUE(CopyFileW(standin().c_str(), (planted / L"openvr_api.dll").c_str(), FALSE));
    ASSERT_TRUE(SetCurrentDirectoryW(planted.c_str()));
    std::wstring path(32768, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), DWORD(path.size())));
    ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (planted.wstring() + L";" + path).c_str()));
    write_paths_file(local, "[]");
    // With an empty runtime list, the planted copies are all that could be found. The null result
    // is not kept either: the load further down succeeds in this same process.
    EXPECT_EQ(vr::Runtime::load(), nullptr);
    EXPECT_TRUE(loaded_library().empty());

    // A runtime folder that holds no library is passed over for the next.
    const auto empty = dir.path() / L"empty";
    const auto runtime = dir.path() / L"Steam Zo\u00e9" / L"SteamVR";
    std::filesystem::create_directories(runtime / L"bin" / L"win64");
    ASSERT_TRUE(CopyFileW(standin().c_str(), (runtime / L"bin" / L"win64" / L"openvr_api.dll").c_str(), FALSE));
    // The first folder was never even created, so the search has to go on to the second.
    write_paths_file(local, "[" + json_path(empty) + "," + json_path(runtime) + "]");
    const vr::Runtime* found = vr::Runtime::load();
    ASSERT_NE(found, nullptr);
    // Compares the files themselves, so a different spelling of the same path does not matter.
    EXPECT_TRUE(std::filesystem::equivalent(loaded_library(), runtime / L"bin" / L"win64" / L"openvr_api.dll"));
    EXPECT_EQ(found->init(vr::application_overlay), 4242);
    EXPECT_TRUE(found->interface_valid(vr::system_version));
    // A second load hands back the same object instead of searching again.
    EXPECT_EQ(vr::Runtime::load(), found);

    SetEnvironmentVariableW(L"PATH", path.c_str());
    // Windows will not delete a folder that is a process's current one, so the test steps out of
    // the planted folder at the end.
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    SetCurrentDirectoryW(temp);
}

}  // namespace
