#include "presence/game_log.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "common/utf8.h"
#include "presence/log_patterns.h"
#include "platform/files/files.h"

namespace brivane::presence {
namespace {

constexpr std::size_t kMaxEntries = 2000;
constexpr std::size_t kWindow = 1 << 20;
// Lines the game appends between taking the length and reading are read
// too, up to this much in all, so a runaway writer cannot keep us reading.
constexpr std::size_t kMaxRead = 2 * kWindow;

constexpr std::string_view kDisconnectMarkers[] = {"Time to disconnect replication data",
                                                   "Disconnection Notification"};

// The match that starts last; its captures are views into text.
std::optional<LogMatch> last_match(LogPattern pattern, std::string_view text) {
    std::optional<LogMatch> last;
    for_each_log_match(pattern, text, [&](const LogMatch& m) { last = m; });
    return last;
}

bool has_log_extension(std::string_view name) {
    auto dot = name.rfind('.');
    // ".log" alone is a hidden file without an extension.
    return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "log";
}

// The newest candidate among the first entries of the folder: a regular
// file (links not followed) with the exact extension "log". On equal times
// the entry listed later wins.
std::optional<std::string> newest_log(const platform::Folder& folder) {
    std::optional<std::string> best;
    std::int64_t best_time = 0;
    for (auto& entry : folder.list(kMaxEntries)) {
        if (!entry.regular || !has_log_extension(entry.name)) continue;
        if (!best || entry.modified >= best_time) {
            best = std::move(entry.name);
            best_time = entry.modified;
        }
    }
    return best;
}

// Start of the last occurrence of needle, found forwards: the reverse search
// of the standard library compares at every position.
std::optional<std::size_t> last_occurrence(std::string_view text, std::string_view needle) {
    std::optional<std::size_t> last;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t hit = text.find(needle, from);
        if (hit == std::string_view::npos) break;
        last = hit;
        from = hit + 1;
    }
    return last;
}

std::size_t ascii_run(std::string_view s, std::size_t i) {
    constexpr std::uint64_t high = 0x8080808080808080ull;
    for (std::uint64_t word; i + 8 <= s.size(); i += 8) {
        std::memcpy(&word, s.data() + i, 8);
        if (word & high) break;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

}  // namespace

std::string decode_log_bytes(std::string_view bytes) {
    // No UTF-8 sequence, valid or not, spans an ASCII byte, so the text is
    // repaired one non-ASCII stretch at a time and the long ASCII stretches
    // of a log are copied as they are.
    std::string out;
    out.reserve(bytes.size() + 16);
    std::size_t i = 0;
    for (std::size_t round = 0; round <= bytes.size() && i < bytes.size(); ++round) {
        std::size_t plain_end = ascii_run(bytes, i);
        out.append(bytes.substr(i, plain_end - i));
        std::size_t other_end = plain_end;
        while (other_end < bytes.size() && static_cast<unsigned char>(bytes[other_end]) >= 0x80) ++other_end;
        if (other_end > plain_end) out += utf8_lossy(bytes.substr(plain_end, other_end - plain_end));
        i = other_end;
    }
    return out;
}

GameLogInfo game_log_info(std::string_view bytes) {
    const std::string text = decode_log_bytes(bytes);
    auto join = last_match(LogPattern::join, text);
    std::optional<std::size_t> marker;
    for (auto m : kDisconnectMarkers) {
        auto at = last_occurrence(text, m);
        if (at && (!marker || *at > *marker)) marker = at;
    }
    bool in_game = join && (!marker || *marker < join->start);
    auto account = last_match(LogPattern::account, text);

    Json info = Json::object();
    info["inGame"] = in_game;
    info["jobId"] = in_game ? Json(std::string(join->group1)) : Json(nullptr);
    info["placeId"] = in_game ? Json(std::string(join->group2)) : Json(nullptr);
    info["userId"] = account ? Json(std::string(account->group1)) : Json(nullptr);
    return info;
}

std::optional<GameLogInfo> read_game_log_in(const std::filesystem::path& local_app_data) {
    auto folder = platform::Folder::open(local_app_data / "Roblox" / "logs");
    if (!folder) return std::nullopt;
    auto chosen = newest_log(*folder);
    if (!chosen) return std::nullopt;
    // The last window as it is when its length is taken, plus what is
    // appended before its end is reached.
    auto bytes = folder->read_tail(*chosen, kWindow, kMaxRead);
    if (!bytes) return std::nullopt;
    return game_log_info(*bytes);
}

}  // namespace brivane::presence
