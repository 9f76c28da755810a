// Unicode properties as tables generated at build time from the Unicode
// Character Database, for the systems where ICU and PCRE2 cannot be had.
// Every table is sorted by code point.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brivane::presence::text {

struct Range {
    char32_t first;
    char32_t last;
};

struct Mapping {
    char32_t from;
    char32_t to;
};

struct LongMapping {
    char32_t from;
    char32_t to[3];
    std::uint8_t size;
};

namespace tables {

// Lower-casing as the root locale does it: the simple mappings, the longer
// unconditional ones, and the one that depends on the letters around it.
extern const std::span<const Mapping> lower;
extern const std::span<const LongMapping> long_lower;
extern const char32_t final_sigma_from;
extern const char32_t final_sigma_to;
extern const std::span<const Range> cased;
extern const std::span<const Range> case_ignorable;

// What a Unicode-aware pattern means by \d, \s and caseless letters.
extern const std::span<const Range> digits;
extern const std::span<const Range> spaces;
extern const std::span<const Mapping> simple_folding;

}  // namespace tables

bool in_ranges(std::span<const Range> table, char32_t c);
std::optional<char32_t> mapped(std::span<const Mapping> table, char32_t c);

// The code point that starts at i of valid UTF-8, and where the next starts.
char32_t decode_at(std::string_view utf8, std::size_t& i);
// The code point that ends just before i of valid UTF-8, and where it starts.
char32_t decode_before(std::string_view utf8, std::size_t& i);
void append_utf8(std::string& out, char32_t c);

}  // namespace brivane::presence::text
