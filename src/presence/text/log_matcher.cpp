#include "presence/text/log_matcher.h"

#include <array>
#include <optional>
#include <string>

#include "presence/text/unicode_tables.h"

namespace brivane::presence::text {
namespace {

constexpr std::string_view kJoinHead = "! Joining game '";
constexpr std::string_view kJoinMiddle = "' place ";
constexpr std::size_t kJobIdLength = 36;

bool starts_with_at(std::string_view text, std::size_t i, std::string_view literal) {
    return text.substr(i, literal.size()) == literal;
}

bool is_digit(char32_t c) { return c < 0x80 ? c >= '0' && c <= '9' : in_ranges(tables::digits, c); }
bool is_space(char32_t c) { return in_ranges(tables::spaces, c); }

char32_t folded(char32_t c) {
    // Most of a log is ASCII: its foldings are looked up once.
    static const auto ascii = [] {
        std::array<char32_t, 0x80> out{};
        for (char32_t a = 0; a < 0x80; ++a) out[a] = mapped(tables::simple_folding, a).value_or(a);
        return out;
    }();
    return c < 0x80 ? ascii[c] : mapped(tables::simple_folding, c).value_or(c);
}

// Skips characters while they pass, at most max of them; gives how many.
template <typename Pass>
std::size_t skip(std::string_view text, std::size_t& i, std::size_t max, Pass pass) {
    std::size_t n = 0;
    while (n < max && i < text.size()) {
        std::size_t next = i;
        if (!pass(decode_at(text, next))) break;
        i = next;
        ++n;
    }
    return n;
}

// The letters of word, caselessly, from i.
bool caseless_at(std::string_view text, std::size_t& i, std::string_view word) {
    for (char letter : word) {
        if (i >= text.size() || folded(decode_at(text, i)) != folded(char32_t(letter))) return false;
    }
    return true;
}

std::optional<LogMatch> join_at(std::string_view text, std::size_t start) {
    std::size_t i = start + kJoinHead.size();
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'; };
    if (text.size() - i < kJobIdLength) return std::nullopt;
    for (std::size_t k = 0; k < kJobIdLength; ++k)
        if (!hex(text[i + k])) return std::nullopt;
    const std::string_view job = text.substr(i, kJobIdLength);
    i += kJobIdLength;
    if (!starts_with_at(text, i, kJoinMiddle)) return std::nullopt;
    i += kJoinMiddle.size();
    const std::size_t place = i;
    if (skip(text, i, 15, is_digit) < 1) return std::nullopt;
    return LogMatch{start, i, job, text.substr(place, i - place)};
}

std::optional<LogMatch> account_at(std::string_view text, std::size_t start) {
    std::size_t i = start;
    if (!caseless_at(text, i, "user")) return std::nullopt;
    std::size_t id = i;
    if (!caseless_at(text, id, "id")) {
        id = i;
        if (id >= text.size() || (text[id] != '_' && text[id] != ' ')) return std::nullopt;
        ++id;
        if (!caseless_at(text, id, "id")) return std::nullopt;
    }
    i = id;
    // The classes on either side of each step do not overlap, so taking
    // the most each time is the only way to match.
    skip(text, i, text.size(), [](char32_t c) { return c == '"' || is_space(c); });
    if (i >= text.size() || (text[i] != ':' && text[i] != '=')) return std::nullopt;
    ++i;
    skip(text, i, text.size(), is_space);
    const std::size_t number = i;
    if (skip(text, i, 15, is_digit) < 2) return std::nullopt;
    return LogMatch{start, i, text.substr(number, i - number), {}};
}

// The bytes that may begin a character folding as 'u' does: every such
// ASCII character, and the lead byte of every other.
const std::array<bool, 0x100>& account_start_bytes() {
    static const auto bytes = [] {
        std::array<bool, 0x100> out{};
        const char32_t u = folded('u');
        auto mark = [&](char32_t c) {
            std::string encoded;
            append_utf8(encoded, c);
            out[static_cast<unsigned char>(encoded[0])] = true;
        };
        mark(u);
        for (const auto& m : tables::simple_folding)
            if (m.to == u) mark(m.from);
        return out;
    }();
    return bytes;
}

// Where a match may start from i on: the join pattern's fixed head, or a
// character that folds as 'u' does.
std::size_t next_candidate(LogPattern pattern, std::string_view text, std::size_t i) {
    if (pattern == LogPattern::join) return text.find(kJoinHead, i);
    const auto& starts = account_start_bytes();
    const char32_t u = folded('u');
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (!starts[b]) {
            ++i;
            continue;
        }
        std::size_t next = i;
        if (folded(decode_at(text, next)) == u) return i;
        i = next;
    }
    return std::string_view::npos;
}

}  // namespace

void for_each_match(LogPattern pattern, std::string_view text, const LogMatchFound& found) {
    std::size_t i = 0;
    for (std::size_t round = 0; round <= text.size(); ++round) {
        const std::size_t at = next_candidate(pattern, text, i);
        if (at == std::string_view::npos) return;
        auto match = pattern == LogPattern::join ? join_at(text, at) : account_at(text, at);
        if (match) {
            found(*match);
            i = match->end;
        } else {
            i = at + 1;
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        }
    }
}

}  // namespace brivane::presence::text
