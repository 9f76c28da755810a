/*
 * Looks code points up by binary search in the sorted tables, and reads and writes UTF-8 one
 * character at a time. The decoders check no byte forms, so they rely on valid text and on an
 * index that lies on a character boundary.
 */
#include "presence/text/unicode_tables.h"

#include <algorithm>

namespace brivane::presence::text {

bool in_ranges(std::span<const Range> table, char32_t c) {
    // Finds the first range that starts after c; the one before it is then the only range that can
    // hold c, provided the ranges do not overlap.
    auto it = std::upper_bound(table.begin(), table.end(), c, [](char32_t v, const Range& r) { return v < r.first; });
    return it != table.begin() && c <= std::prev(it)->last;
}

std::optional<char32_t> mapped(std::span<const Mapping> table, char32_t c) {
    auto it = std::lower_bound(table.begin(), table.end(), c, [](const Mapping& m, char32_t v) { return m.from < v; });
    if (it == table.end() || it->from != c) return std::nullopt;
    return it->to;
}

char32_t decode_at(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    // Keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for two, three or four bytes. E2 82 AC
    // gives 0x2, then 0x82, then 0x20AC.
    char32_t c = b & (0x3F >> extra);
    for (int k = 0; k < extra && i < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    return c;
}

char32_t decode_before(std::string_view s, std::size_t& i) {
    // i must be above 0, or this wraps round.
    std::size_t start = i - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t at = start;
    i = start;
    return decode_at(s, at);
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

}  // namespace brivane::presence::text
