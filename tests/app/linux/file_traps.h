// What can stand in the preferences file's place on Linux, for a reader that
// must neither wait on it nor follow it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace brivane::testing {

struct FileTrap {
    const char* what;
    // Sets the trap at a path; what it gives keeps the trap set.
    std::function<std::shared_ptr<void>(const std::filesystem::path&)> make;
};

inline std::shared_ptr<void> make_fifo(const std::filesystem::path& p) {
    EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
    return nullptr;
}

// elsewhere holds a valid record.
inline std::vector<FileTrap> system_file_traps(const std::filesystem::path& elsewhere) {
    return {
        {"fifo", make_fifo},
        {"link to /dev/zero",
         [](const std::filesystem::path& p) {
             std::filesystem::create_symlink("/dev/zero", p);
             return std::shared_ptr<void>();
         }},
        {"link to a valid record",
         [elsewhere](const std::filesystem::path& p) {
             std::filesystem::create_symlink(elsewhere, p);
             return std::shared_ptr<void>();
         }},
    };
}

// The trap that would hold a waiting reader, and so the whole start, up: a
// FIFO that nobody writes.
inline std::shared_ptr<void> make_waiting_trap(const std::filesystem::path& p) { return make_fifo(p); }

}  // namespace brivane::testing
