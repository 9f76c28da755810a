/*
 * Checks the text forms of UUIDs and both Base64 alphabets, with as much weight on what the
 * parsers refuse as on what they accept.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <vector>

#include "common/base64.h"
#include "common/uuid.h"

using namespace brivane;

TEST(Uuid, FreshV4IsLowerHyphenatedAndUnique) {
    std::set<std::string> seen;
    // The fixed 4 is the version digit, and [89ab] holds the variant bits 10.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (int i = 0; i < 50; ++i) {
        auto id = new_uuid_v4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(Uuid, AcceptedTextForms) {
    const std::string canon = "0f8fad5b-d9cb-469f-a165-70867728950e";
    for (const char* text : {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5BD9CB469FA16570867728950E",
                             "{0f8fad5b-d9cb-469f-a165-70867728950e}", "urn:uuid:0F8FAD5B-D9CB-469F-A165-70867728950E"}) {
        auto id = parse_uuid(text);
        ASSERT_TRUE(id) << text;
        EXPECT_EQ(uuid_to_string(*id), canon);
    }
    // In turn: empty, a digit short, one hyphen missing, an unclosed brace, an upper-case URN
    // prefix, a letter that is not hex, and a leading space.
    for (const char* text : {"", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5bd9cb-469f-a165-70867728950e",
                             "{0f8fad5b-d9cb-469f-a165-70867728950e", "URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e",
                             "0f8fad5b-d9cb-469f-a165-70867728950g", " 0f8fad5b-d9cb-469f-a165-70867728950e"}) {
        EXPECT_FALSE(parse_uuid(text)) << text;
    }
}

TEST(Base64, RoundTripsAndRefusesNonCanonical) {
    // Lengths 0 to 6 cover every padding case; the last value has an explicit length so that its
    // NUL is kept.
    for (std::string s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\xff\xfe\x00", 3)}) {
        EXPECT_EQ(base64_decode(base64_encode(s)), s);
        EXPECT_EQ(base64url_decode(base64url_encode(s)), s);
    }
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    // The bits 111110 111111 1111(00) are 62, 63 and 60, so this reaches both characters in which
    // the URL alphabet differs.
    EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
    EXPECT_FALSE(base64url_decode("Zm8="));   // padding is not part of the URL form
    EXPECT_FALSE(base64_decode("Zm8"));       // the standard form needs its padding
    // The 9 stands for 61, or 111101, whose last two bits belong to no byte; the 8 in "Zm8" is
    // 111100 and leaves zeros.
    EXPECT_FALSE(base64url_decode("Zm9"));    // non-zero leftover bits
    // One character carries six bits, too few for a byte.
    EXPECT_FALSE(base64url_decode("Z"));
    EXPECT_FALSE(base64_decode("Zm+/Zm8*"));
}
