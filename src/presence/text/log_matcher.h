// The log patterns matched with the generated Unicode tables, match for
// match as PCRE2 matches them with UTF and UCP.
#pragma once

#include "presence/log_patterns.h"

namespace brivane::presence::text {

void for_each_match(LogPattern pattern, std::string_view text, const LogMatchFound& found);

}  // namespace brivane::presence::text
