// The form of a presence token as the page hands it over. Whether the token
// is valid is the service's business; this only keeps out what could never
// be one (and so never reaches a request header).
#pragma once

#include <string_view>

namespace brivane::presence {

// 27 to 80 characters: the build's prefix, then ASCII letters, digits, "-"
// and "_" only.
bool is_presence_token(std::string_view token);

}  // namespace brivane::presence
