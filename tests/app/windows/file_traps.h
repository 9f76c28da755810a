// What can stand in the preferences file's place on Windows, for a reader
// that must neither wait on it nor follow it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace brivane::testing {

struct FileTrap {
    const char* what;
    // Sets the trap at a path; what it gives keeps the trap set.
    std::function<std::shared_ptr<void>(const std::filesystem::path&)> make;
};

// A valid record in a file that another program holds open without sharing
// it, as a virus scanner or a backup can.
inline std::shared_ptr<void> make_held_file(const std::filesystem::path& p) {
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    constexpr std::string_view record = R"({"shortcuts":true})";
    DWORD wrote = 0;
    EXPECT_TRUE(WriteFile(h, record.data(), DWORD(record.size()), &wrote, nullptr));
    return std::shared_ptr<void>(h, [](HANDLE held) { CloseHandle(held); });
}

// The standard library makes no links here; elsewhere is for Linux's.
inline std::vector<FileTrap> system_file_traps(const std::filesystem::path&) {
    return {
        {"file held open without sharing", make_held_file},
    };
}

// The trap that would hold a waiting reader, and so the whole start, up.
inline std::shared_ptr<void> make_waiting_trap(const std::filesystem::path& p) { return make_held_file(p); }

}  // namespace brivane::testing
