// The log patterns through PCRE2, and LOCALAPPDATA from the environment.
#include <cstdlib>
#include <memory>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "presence/game_log.h"
#include "presence/log_patterns.h"

namespace brivane::presence {
namespace {

constexpr std::string_view kJoinPattern = R"(! Joining game '([0-9a-f-]{36})' place (\d{1,15}))";
constexpr std::string_view kAccountPattern = R"((?i)(?:userid|user[_ ]id)["\s]*[:=]\s*(\d{2,15}))";

struct CodeFree {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

Code compile(std::string_view pattern) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                            &err, &offset, nullptr));
    // Without JIT the interpreter still matches; only slower.
    if (code) pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    return code;
}

std::string_view group(pcre2_match_data* md, std::string_view text, uint32_t n) {
    if (n >= pcre2_get_ovector_count(md)) return {};
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    if (ov[2 * n] == PCRE2_UNSET) return {};
    return text.substr(ov[2 * n], ov[2 * n + 1] - ov[2 * n]);
}

}  // namespace

void for_each_log_match(LogPattern pattern, std::string_view text, const LogMatchFound& found) {
    Code code = compile(pattern == LogPattern::join ? kJoinPattern : kAccountPattern);
    if (!code) return;
    MatchData md(pcre2_match_data_create_from_pattern(code.get(), nullptr));
    if (!md) return;
    auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    PCRE2_SIZE offset = 0;
    for (std::size_t round = 0; round <= text.size() && offset <= text.size(); ++round) {
        int rc = pcre2_match(code.get(), subject, text.size(), offset, PCRE2_NO_UTF_CHECK, md.get(), nullptr);
        if (rc < 0) break;
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
        found(LogMatch{ov[0], ov[1], group(md.get(), text, 1), group(md.get(), text, 2)});
        if (ov[1] > ov[0]) {
            offset = ov[1];
        } else {
            // An empty match: step over one whole character.
            offset = ov[1] + 1;
            while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
        }
    }
}

std::optional<GameLogInfo> read_game_log() {
    const char* base = std::getenv("LOCALAPPDATA");
    // Empty counts as unset: it would make the folder relative to wherever
    // the companion was started.
    if (!base || !*base) return std::nullopt;
    return read_game_log_in(base);
}

}  // namespace brivane::presence
