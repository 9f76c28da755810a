// What Roblox's own logs say about the session: whether the user is inside a
// game server, which one, and the account number.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace brivane::presence {

// The last 1 MiB of the newest log under $LOCALAPPDATA/Roblox/logs, read into
// {"inGame", "jobId", "placeId", "userId"}; nothing when there is no such
// log or it cannot be read. Blocks on file reads.
std::optional<Json> read_game_log();

// The same, with local_app_data standing for $LOCALAPPDATA.
std::optional<Json> read_game_log_in(const std::filesystem::path& local_app_data);

// The four keys from the bytes of a read window.
Json game_log_info(std::string_view bytes);

// The bytes as text, each invalid or cut sequence replaced by U+FFFD.
std::string decode_log_bytes(std::string_view bytes);

}  // namespace brivane::presence
