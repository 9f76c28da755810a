// Version-4 UUIDs from the system's random source, and the text forms of a
// UUID that the companion accepts from the service.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brivane {

using Uuid = std::array<uint8_t, 16>;

// Lower-case hyphenated text of a fresh random (version 4) UUID.
std::string new_uuid_v4();

// Accepts 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in braces,
// and that form after "urn:uuid:"; hex digits in either case.
std::optional<Uuid> parse_uuid(std::string_view text);

std::string uuid_to_string(const Uuid& id);

}  // namespace brivane
