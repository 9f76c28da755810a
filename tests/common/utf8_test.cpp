/*
 * Checks how many replacement characters utf8_lossy puts in for each kind of broken input.
 */
#include <gtest/gtest.h>

#include "common/utf8.h"

using namespace brivane;

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    // U+FFFD in UTF-8. A surrogate yields three: ED may not be followed by A0, and A0 and 80
    // cannot start a character.
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"é€😀", "é€😀"},
        {"a\xffz", "a" + R + "z"},
        {"\xE2\x82", R},                  // truncated three-byte sequence: one replacement
        {"\xE2\x82z", R + "z"},
        {"\xF0\x9F\x98", R},              // truncated four-byte sequence
        {"\xC0\xAF", R + R},              // overlong form: each byte
        {"\xED\xA0\x80", R + R + R},      // surrogate
        {"\x80\x80", R + R},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}
