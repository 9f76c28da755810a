// JSON helpers: a strict reader that refuses duplicated keys and trailing
// text, and the compact writer used for everything the companion sends.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace brivane {

using Json = nlohmann::json;  // objects keep their keys in byte order

// Parses one JSON text. Fails on syntax errors, trailing text, invalid UTF-8
// and any object that names the same key twice.
std::optional<Json> parse_json_strict(std::string_view text);

// Compact text: no spaces, keys in byte order, invalid UTF-8 replaced.
std::string to_json_text(const Json& value);

}  // namespace brivane
