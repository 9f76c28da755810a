// JSON helpers: a strict reader that refuses duplicated keys and trailing
// text, and the compact writer used for everything the companion sends.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace brivane {

using Json = nlohmann::json;  // objects keep their keys in byte order

// Parses one JSON text. Fails on syntax errors, trailing text, invalid UTF-8
// and any object that names the same key twice.
std::optional<Json> parse_json_strict(std::string_view text);

// An object of command arguments. A duplicated key anywhere under a member
// does not fail the parse but marks that member, whose strict reading then
// fails on its own.
struct ArgsParse {
    Json value;
    std::set<std::string> tainted;
};
std::optional<ArgsParse> parse_json_args(std::string_view text);

// Compact text: no spaces, keys in byte order, invalid UTF-8 replaced.
std::string to_json_text(const Json& value);

}  // namespace brivane
