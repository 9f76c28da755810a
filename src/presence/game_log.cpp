#include "presence/game_log.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/utf8.h"
#include "platform/files/files.h"

namespace brivane::presence {
namespace {

constexpr std::size_t kMaxEntries = 2000;
constexpr std::size_t kWindow = 1 << 20;
// Lines the game appends between taking the length and reading are read
// too, up to this much in all, so a runaway writer cannot keep us reading.
constexpr std::size_t kMaxRead = 2 * kWindow;

constexpr std::string_view kJoinPattern = R"(! Joining game '([0-9a-f-]{36})' place (\d{1,15}))";
constexpr std::string_view kAccountPattern = R"((?i)(?:userid|user[_ ]id)["\s]*[:=]\s*(\d{2,15}))";
constexpr std::string_view kDisconnectMarkers[] = {"Time to disconnect replication data",
                                                   "Disconnection Notification"};

struct CodeFree {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

struct LastMatch {
    std::size_t start = 0;
    std::string group1;
    std::string group2;
};

Code compile(std::string_view pattern) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                            &err, &offset, nullptr));
    // Without JIT the interpreter still matches; only slower.
    if (code) pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    return code;
}

std::string group(pcre2_match_data* md, std::string_view text, uint32_t n) {
    if (n >= pcre2_get_ovector_count(md)) return {};
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    if (ov[2 * n] == PCRE2_UNSET) return {};
    return std::string(text.substr(ov[2 * n], ov[2 * n + 1] - ov[2 * n]));
}

// The match that starts last, walking the non-overlapping matches from the
// start of the text, which must be valid UTF-8.
std::optional<LastMatch> last_match(std::string_view pattern, std::string_view text) {
    Code code = compile(pattern);
    if (!code) return std::nullopt;
    MatchData md(pcre2_match_data_create_from_pattern(code.get(), nullptr));
    if (!md) return std::nullopt;
    auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    std::optional<LastMatch> last;
    PCRE2_SIZE offset = 0;
    for (std::size_t round = 0; round <= text.size() && offset <= text.size(); ++round) {
        int rc = pcre2_match(code.get(), subject, text.size(), offset, PCRE2_NO_UTF_CHECK, md.get(), nullptr);
        if (rc < 0) break;
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
        last = LastMatch{ov[0], group(md.get(), text, 1), group(md.get(), text, 2)};
        if (ov[1] > ov[0]) {
            offset = ov[1];
        } else {
            // An empty match: step over one whole character.
            offset = ov[1] + 1;
            while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
        }
    }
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
    std::size_t from = 0;
    for (std::size_t round = 0; round <= text.size() && from < text.size(); ++round) {
        auto hit = static_cast<const char*>(::memmem(text.data() + from, text.size() - from, needle.data(), needle.size()));
        if (!hit) break;
        last = std::size_t(hit - text.data());
        from = *last + 1;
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
    auto join = last_match(kJoinPattern, text);
    std::optional<std::size_t> marker;
    for (auto m : kDisconnectMarkers) {
        auto at = last_occurrence(text, m);
        if (at && (!marker || *at > *marker)) marker = at;
    }
    bool in_game = join && (!marker || *marker < join->start);
    auto account = last_match(kAccountPattern, text);

    Json info = Json::object();
    info["inGame"] = in_game;
    info["jobId"] = in_game ? Json(join->group1) : Json(nullptr);
    info["placeId"] = in_game ? Json(join->group2) : Json(nullptr);
    info["userId"] = account ? Json(account->group1) : Json(nullptr);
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

std::optional<GameLogInfo> read_game_log() {
    const char* base = std::getenv("LOCALAPPDATA");
    // Empty counts as unset: it would make the folder relative to wherever
    // the companion was started.
    if (!base || !*base) return std::nullopt;
    return read_game_log_in(base);
}

}  // namespace brivane::presence
