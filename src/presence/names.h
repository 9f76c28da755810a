// Process names as the scan compares them.
#pragma once

#include <string>
#include <string_view>

namespace brivane::presence {

// The name as text (invalid UTF-8 replaced by U+FFFD) with the full Unicode
// lower-case mapping applied, the same in every locale.
std::string comparable_name(std::string_view raw);

}  // namespace brivane::presence
