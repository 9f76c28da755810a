// Reads a small file that something else may have replaced with a trap: a
// FIFO or a device would block or never end, a link would lead elsewhere.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace brivane::platform {

// The whole content of a regular file of at most max_bytes, opened without
// blocking and without following a link in its last component; nothing for
// anything else (missing, unreadable, not a regular file, too long).
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace brivane::platform
