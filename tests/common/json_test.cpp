/*
 * Pins down what the strict JSON readers refuse, and the exact text the compact writer produces.
 */
#include <gtest/gtest.h>

#include "common/json.h"

using namespace brivane;

TEST(StrictJson, AcceptsAndRefuses) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {R"({"a":1,"b":[1,2,{"c":null}]})", true},
        {R"({"a":1,"a":2})", false},                  // duplicate key
        {R"({"x":{"a":1,"a":1}})", false},            // duplicate key nested
        {R"([{"a":1},{"a":1}])", true},               // same key in sibling objects
        {R"({"a":1} x)", false},                      // trailing text
        {R"({"a":1}   )", true},                      // trailing spaces
        {"{\"a\":\"\xff\"}", false},                  // invalid UTF-8
        {R"({"a":)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_json_strict(c.text).has_value(), c.ok) << c.text;
    }
    // Whatever follows a NUL byte is trailing text too.
    EXPECT_FALSE(parse_json_strict(std::string("{\"a\":1}\0{\"b\":2} x", 17)));
    // The explicit length keeps the NUL in the string: 8 is the seven characters of the object
    // plus the NUL. Without it the string would end at the NUL and hold a valid object.
    EXPECT_FALSE(parse_json_strict(std::string("{\"a\":1}\0", 8)));
    EXPECT_FALSE(parse_json_args(std::string("{\"a\":1}\0junk", 12)));
}

TEST(StrictJson, CompactWriterSortsKeysAndKeepsUtf8) {
    Json j = {{"zeta", 1}, {"Alpha", true}, {"alpha", "é\"\n"}};
    // Keys sort by byte, so "Alpha" comes before "alpha" and "zeta" last. The é stays as raw
    // UTF-8, while the quote and the line end are escaped.
    EXPECT_EQ(to_json_text(j), "{\"Alpha\":true,\"alpha\":\"é\\\"\\n\",\"zeta\":1}");
    auto back = parse_json_strict(to_json_text(j));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, j);
}
