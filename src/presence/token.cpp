/*
 * Checks length and prefix first, then compares the remaining characters with plain ASCII ranges,
 * so the result does not depend on the locale.
 */
#include "presence/token.h"

#include <algorithm>

#include "brivane/build_settings.h"

namespace brivane::presence {

static_assert(settings::presence_token_prefix.size() == 7, "the build checks the prefix's form");

bool is_presence_token(std::string_view token) {
    const auto prefix = settings::presence_token_prefix;
    // With a prefix of 7 characters, 20 to 73 are left for the rest.
    if (token.size() < 27 || token.size() > 80 || !token.starts_with(prefix)) return false;
    const auto rest = token.substr(prefix.size());
    return std::all_of(rest.begin(), rest.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

}  // namespace brivane::presence
