/*
 * Lower-cases UTF-8 text in one pass: ASCII is handled inline, and other characters go through the
 * tables, first the final sigma, then the longer mappings, then the simple ones. The sigma test
 * reads the input on both sides of the character, not the output written so far.
 */
#include "presence/text/lower_case.h"

#include <algorithm>

#include "presence/text/unicode_tables.h"

namespace brivane::presence::text {
namespace {

// Whether the first character on that side that is not case-ignorable is
// cased. A character that is both counts as ignorable, as ICU has it.
bool cased_before(std::string_view text, std::size_t i) {
    // decode_before moves i back to the start of the character it returns, so each turn makes
    // progress.
    while (i > 0) {
        const char32_t c = decode_before(text, i);
        if (!in_ranges(tables::case_ignorable, c)) return in_ranges(tables::cased, c);
    }
    return false;
}

bool cased_after(std::string_view text, std::size_t i) {
    while (i < text.size()) {
        const char32_t c = decode_at(text, i);
        if (!in_ranges(tables::case_ignorable, c)) return in_ranges(tables::cased, c);
    }
    return false;
}

// start and end are the byte offsets around c, so the context scans begin just outside it. In "ΟΣ"
// the sigma has a cased letter before it and none after, and takes the final form; in "ΣΟ" it
// falls through to the tables.
void append_lower(std::string& out, std::string_view text, std::size_t start, std::size_t end, char32_t c) {
    if (c == tables::final_sigma_from && cased_before(text, start) && !cased_after(text, end)) {
        append_utf8(out, tables::final_sigma_to);
        return;
    }
    const auto& longer = tables::long_lower;
    auto it = std::find_if(longer.begin(), longer.end(), [c](const LongMapping& m) { return m.from == c; });
    if (it != longer.end()) {
        for (std::uint8_t k = 0; k < it->size; ++k) append_utf8(out, it->to[k]);
        return;
    }
    append_utf8(out, mapped(tables::lower, c).value_or(c));
}

}  // namespace

std::string lower_case(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (std::size_t i = 0; i < text.size();) {
        // decode_at moves i past the character, so its start is kept for the backward scan.
        const std::size_t start = i;
        const char32_t c = decode_at(text, i);
        if (c < 0x80) {
            out += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
            continue;
        }
        append_lower(out, text, start, i, c);
    }
    return out;
}

}  // namespace brivane::presence::text
