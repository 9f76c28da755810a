// What Roblox's own logs say about the session: whether the user is inside a
// game server, which one, and the account number.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace brivane::presence {

// {"inGame": bool, "jobId": text or null, "placeId": text or null,
//  "userId": text or null}
using GameLogInfo = Json;

// The last 1 MiB of the newest log under $LOCALAPPDATA/Roblox/logs; nothing
// when there is no such log or it cannot be read. Blocks on file reads.
std::optional<GameLogInfo> read_game_log();

// The same, with local_app_data standing for $LOCALAPPDATA.
std::optional<GameLogInfo> read_game_log_in(const std::filesystem::path& local_app_data);

// The four keys from the bytes of a read window.
GameLogInfo game_log_info(std::string_view bytes);

// The bytes as text, each invalid or cut sequence replaced by U+FFFD.
std::string decode_log_bytes(std::string_view bytes);

}  // namespace brivane::presence
