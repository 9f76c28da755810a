// What Roblox's own logs say about the session: whether the user is inside a
// game server, which one, and the account number.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/json.h"

namespace brivane::presence {

// The last 1 MiB of the newest log under $LOCALAPPDATA/Roblox/logs, read into
// {"inGame", "jobId", "placeId", "userId"}; nothing when there is no such
// log or it cannot be read. Blocks on file reads.
std::optional<Json> read_game_log();

// The same, with local_app_data standing for $LOCALAPPDATA.
std::optional<Json> read_game_log_in(const std::filesystem::path& local_app_data);

// The four keys from already decoded log text.
Json game_log_info(std::string_view text);

}  // namespace brivane::presence
