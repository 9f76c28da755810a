// The file service: the few ways the program touches files, each written so
// that an entry someone replaced with a trap (a link, a FIFO, a device)
// cannot block, mislead or end it. Each system has its own implementation;
// on Windows every path goes to the system as UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace brivane::platform {

// The whole content of a regular file of at most max_bytes, opened without
// blocking and without following a link in its last component; nothing for
// anything else (missing, unreadable, not a regular file, too long).
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes);

// Puts bytes in place of the file at path in one step: a temporary file
// beside it, written and flushed to disk, then moved over it, so that a
// crash leaves the old content or the new, never a part of either. The
// temporaries a crash left beside it go first. Fails with a short reason.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

struct FolderEntry {
    std::string name;          // UTF-8
    bool regular = false;      // a regular file itself, not through a link
    std::int64_t modified = 0;  // only compared with another entry's
};

// An open folder, for listing it and reading its files by name.
class Folder {
public:
    // Nothing when the folder cannot be opened.
    static std::optional<Folder> open(const std::filesystem::path& path);
    Folder(Folder&&) noexcept;
    Folder& operator=(Folder&&) noexcept;
    ~Folder();

    // The first max_entries entries, "." and ".." aside, in the system's order.
    std::vector<FolderEntry> list(std::size_t max_entries) const;

    // The last window bytes of the regular file name as they are when its
    // length is taken, plus what is appended before its end is reached, at
    // most max_read in all; nothing when it is not a regular file (a link
    // is not followed) or cannot be read.
    std::optional<std::string> read_tail(const std::string& name, std::size_t window, std::size_t max_read) const;

private:
    struct Impl;
    explicit Folder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace brivane::platform
