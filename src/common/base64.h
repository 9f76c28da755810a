// Base64 in the standard alphabet and the URL-safe one without padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brivane {

std::string base64_encode(std::string_view bytes);
std::string base64url_encode(std::string_view bytes);  // no padding
std::optional<std::string> base64_decode(std::string_view text);  // padding required
std::optional<std::string> base64url_decode(std::string_view text);  // padding refused

}  // namespace brivane
