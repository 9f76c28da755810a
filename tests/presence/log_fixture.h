// What the presence tests do to the system around the game log reader, the
// same on each system: the LOCALAPPDATA variable, file times, the folder's
// own listing order, a log that cannot be read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brivane::fixture {

// Sets LOCALAPPDATA for this process (an empty path sets it empty).
void set_local_app_data(const std::filesystem::path& value);
void unset_local_app_data();

// The entry's modification time, a link's own and not its target's.
bool set_modified(const std::filesystem::path& entry, std::int64_t unix_seconds);

// The names in a folder in the order the system lists them.
std::vector<std::string> listing(const std::filesystem::path& folder);

// Keeps a file from being read while it lives: no rights to it on Linux,
// held open without sharing on Windows. held() is false when the system
// cannot be made to refuse (root on Linux reads every file).
class UnreadableFile {
public:
    explicit UnreadableFile(const std::filesystem::path& file);
    ~UnreadableFile();
    UnreadableFile(const UnreadableFile&) = delete;
    UnreadableFile& operator=(const UnreadableFile&) = delete;
    bool held() const { return held_; }

private:
    std::filesystem::path file_;
    void* handle_ = nullptr;
    bool held_ = false;
};

}  // namespace brivane::fixture
