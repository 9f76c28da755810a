// The two patterns of the game's log lines, matched by whatever the system
// has: PCRE2 on Linux, generated Unicode tables on Windows.
//   join:    ! Joining game '([0-9a-f-]{36})' place (\d{1,15})
//   account: (?i)(?:userid|user[_ ]id)["\s]*[:=]\s*(\d{2,15})
// with \d, \s and caseless letters in their Unicode meaning.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace brivane::presence {

enum class LogPattern { join, account };

struct LogMatch {
    std::size_t start = 0;  // byte offsets in the text
    std::size_t end = 0;
    std::string_view group1;
    std::string_view group2;  // empty for the account pattern
};

using LogMatchFound = std::function<void(const LogMatch&)>;

// Every match, in order, each search starting where the last match ended;
// text must be valid UTF-8.
void for_each_log_match(LogPattern pattern, std::string_view text, const LogMatchFound& found);

}  // namespace brivane::presence
