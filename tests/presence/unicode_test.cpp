// The generated tables that stand in for ICU and PCRE2 on Windows, held
// against ICU and PCRE2 themselves.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "presence/log_patterns.h"
#include "presence/names.h"
#include "presence/text/log_matcher.h"
#include "presence/text/lower_case.h"
#include "presence/text/unicode_tables.h"

using namespace brivane;
using namespace brivane::presence;

namespace {

constexpr char32_t kLast = 0x10FFFF;

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Every scalar value put into a template at its '@', each copy followed
// by end.
std::string every_code_point_in(std::string_view pattern, char end) {
    std::string out;
    const auto at = pattern.find('@');
    for (char32_t c = 0; c <= kLast; ++c) {
        if (is_surrogate(c)) continue;
        out.append(pattern.substr(0, at));
        text::append_utf8(out, c);
        out.append(pattern.substr(at + 1));
        out += end;
    }
    return out;
}

std::string code_points(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "U+%04X ", unsigned(text::decode_at(s, i)));
        out += buf;
    }
    return out;
}

// Words lower-cased by both, separated by spaces (neither cased nor
// case-ignorable, so no word sees another); when the texts differ, the
// words that do.
void expect_same_lower_case(const std::string& words) {
    if (comparable_name(words) == text::lower_case(words)) return;
    int reported = 0;
    for (std::size_t from = 0; from < words.size() && reported < 20;) {
        std::size_t end = words.find(' ', from);
        if (end == std::string::npos) end = words.size();
        const std::string word = words.substr(from, end - from);
        from = end + 1;
        if (comparable_name(word) == text::lower_case(word)) continue;
        ADD_FAILURE() << code_points(word) << "ICU: " << code_points(comparable_name(word))
                      << "tables: " << code_points(text::lower_case(word));
        ++reported;
    }
    EXPECT_GT(reported, 0) << "the texts differ, yet no word does";
}

TEST(UnicodeTables, LowerCaseEveryCodePointAsICUDoes) {
    expect_same_lower_case(every_code_point_in("@", ' '));
    // Alone, with nothing around it.
    for (const char* word : {"\u03A3", "\u0130", "A\u03A3", "\u03A3A"}) EXPECT_EQ(comparable_name(word), text::lower_case(word));
}

TEST(UnicodeTables, FinalSigmaAsICUHasIt) {
    // Greek words: the last sigma of a word is final, an inner one is not,
    // and ignorable characters (apostrophes, accents) are looked through.
    expect_same_lower_case(
        "\u039F\u0394\u039F\u03A3 \u039F\u0394\u039F\u03A3\u039F\u03A3 \u03A3\u039F\u03A3 \u0391\u03A3. "
        "\u0391'\u03A3 \u0391\u03A3'\u0391 \u0391\u03A3\u0301 \u02B0\u03A3 \u0391\u0345\u03A3 \u03A3\u0345 "
        "\u0391\u03A3\u00AD\u0391 1\u03A3 \u0391\u03A3\u03A3");
    // Every character between a letter and the sigma, in front of a lone
    // sigma, and after a final one, with or without a letter beyond it.
    for (const char* word : {"A@\u03A3", "@\u03A3", "A\u03A3@", "A\u03A3@A"}) {
        SCOPED_TRACE(word);
        expect_same_lower_case(every_code_point_in(word, ' '));
    }
}

// Each match as offsets in the text: start, end, and where each group
// starts and how long it is.
using Found = std::vector<std::array<std::size_t, 6>>;

Found matches(bool tables, LogPattern pattern, std::string_view text) {
    Found out;
    auto keep = [&](const LogMatch& m) {
        auto at = [&](std::string_view g) { return g.empty() ? 0 : std::size_t(g.data() - text.data()); };
        out.push_back({m.start, m.end, at(m.group1), m.group1.size(), at(m.group2), m.group2.size()});
    };
    if (tables) text::for_each_match(pattern, text, keep);
    else for_each_log_match(pattern, text, keep);
    return out;
}

// Both matchers over the same text: the same matches, or the first that
// differs with the line around it.
std::size_t expect_same_matches(LogPattern pattern, const std::string& all) {
    const Found pcre = matches(false, pattern, all), ours = matches(true, pattern, all);
    if (pcre == ours) return pcre.size();
    std::size_t i = 0;
    while (i < pcre.size() && i < ours.size() && pcre[i] == ours[i]) ++i;
    const std::size_t at = i < pcre.size() ? pcre[i][0] : ours[i][0];
    const std::size_t line = all.rfind('\n', at) + 1;
    ADD_FAILURE() << "PCRE2 " << pcre.size() << " matches, tables " << ours.size() << "; first difference in "
                  << code_points(all.substr(line, all.find('\n', at) - line));
    return 0;
}

const std::string kJob = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

TEST(UnicodeTables, LogPatternsMatchAsPCRE2Does) {
    struct Case {
        LogPattern pattern;
        std::string line;  // '@' stands for every code point in turn
        std::size_t matches;
    } cases[] = {
        // Caseless letters: s also as U+017F, and nothing else beyond the
        // two ASCII cases (K, U+212A, folds to a letter the pattern lacks).
        {LogPattern::account, "@serid: 12", 2},
        {LogPattern::account, "u@erid: 12", 3},
        {LogPattern::account, "us@rid: 12", 2},
        {LogPattern::account, "use@id: 12", 2},
        {LogPattern::account, "user@d: 12", 2},
        {LogPattern::account, "useri@: 12", 2},
        {LogPattern::account, "user@id: 12", 2},
        // Quotes and spaces before the separator, spaces after it, digits.
        {LogPattern::account, "userid@: 12", 27},
        {LogPattern::account, "userid:@12", 686},
        {LogPattern::account, "userid: @2", 660},
        {LogPattern::account, "userid: 1@", 660},
        {LogPattern::join, "! Joining game '" + kJob + "' place @5", 660},
        {LogPattern::join, "! Joining game '@" + kJob.substr(1) + "' place 5", 17},
        {LogPattern::join, "! Joining game '" + kJob + "'@place 5", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(expect_same_matches(c.pattern, every_code_point_in(c.line, '\n')), c.matches);
    }
}

TEST(UnicodeTables, LogLinesWithUnicodeDigitsAndSpaces) {
    // Pieces that the patterns care about, strung together at random, so
    // that matches meet, overlap and start inside one another.
    const std::vector<std::string> pieces = {
        "userid", "USER_ID", "u\u017Fer id", "User", "\u212A", "id", "_", " ", "\u00A0", "\u3000", "\u2028",
        "\u180E", "\u200B", ":", "=", "\"", "1", "42", "\u0664", "\u0662", "\U0001D7CE", "\uFF19", "\u00B2",
        "! Joining game '" + kJob + "' place ", "! Joining game '", kJob, "' place ", "\n", "\u00E9"};
    std::uint32_t seed = 2024;
    std::string lines;
    for (int line = 0; line < 20000; ++line) {
        for (int k = 0; k < 12; ++k) {
            seed = seed * 1103515245u + 12345u;
            lines += pieces[(seed >> 16) % pieces.size()];
        }
        lines += '\n';
    }
    for (auto pattern : {LogPattern::join, LogPattern::account}) EXPECT_GT(expect_same_matches(pattern, lines), 100u);
}

}  // namespace
