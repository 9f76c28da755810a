// Accelerator texts such as "Control+Shift+Space": modifier names followed by
// one key name, joined by "+", matched without regard to letter case. Key
// names are W3C KeyboardEvent.code values plus a few common aliases; a parsed
// accelerator always carries the canonical code, so "ctrl+m" and
// "Control+KeyM" are the same combination.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace brivane::platform {

namespace modifier {
inline constexpr uint8_t control = 1;
inline constexpr uint8_t shift = 2;
inline constexpr uint8_t alt = 4;
inline constexpr uint8_t super = 8;
}  // namespace modifier

struct Accelerator {
    uint8_t modifiers = 0;  // modifier:: bits
    std::string code;       // canonical KeyboardEvent.code, e.g. "KeyM"

    bool operator==(const Accelerator&) const = default;
};

// Fails with "Raccourci clavier non reconnu." on anything outside the syntax.
Result<Accelerator> parse_accelerator(std::string_view text);

// Every canonical key code the parser knows.
std::span<const std::string_view> known_key_codes();

}  // namespace brivane::platform
