// Full Unicode lower-casing from the generated tables, the same as ICU's in
// the root locale.
#pragma once

#include <string>
#include <string_view>

namespace brivane::presence::text {

// text must be valid UTF-8.
std::string lower_case(std::string_view text);

}  // namespace brivane::presence::text
