// The log patterns through the generated Unicode tables (there is no PCRE2
// here), and LOCALAPPDATA as UTF-16 from the system.
#include "presence/game_log.h"
#include "presence/log_patterns.h"
#include "presence/text/log_matcher.h"
#include "platform/win32/folders.h"

namespace brivane::presence {

void for_each_log_match(LogPattern pattern, std::string_view text, const LogMatchFound& found) {
    text::for_each_match(pattern, text, found);
}

std::optional<GameLogInfo> read_game_log() {
    auto base = platform::win32::local_app_data();
    if (!base) return std::nullopt;
    return read_game_log_in(*base);
}

}  // namespace brivane::presence
