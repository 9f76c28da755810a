/*
 * Checks how parse_url splits and normalises an address, what it refuses, and the origin text
 * built from the result.
 */
#include <gtest/gtest.h>

#include "common/url.h"

using namespace brivane;

// Scheme and host come out in lower case, a default port (443 or 80) is dropped, and user details
// and the query stay out of host and path. Numeric hosts become dotted form: in 0x7f.1 the first
// part is 127 and the last fills the other three bytes, giving 127.0.0.1.
TEST(Url, ParsesAndNormalises) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        int port;  // -1: none
        bool ip;
        const char* path;
    } cases[] = {
        {"https://Brivane.LOL/a?b#c", "https", "brivane.lol", -1, false, "/a"},
        {"HTTPS://brivane.lol:443/", "https", "brivane.lol", -1, false, "/"},
        {"https://brivane.lol:8443", "https", "brivane.lol", 8443, false, "/"},
        {"http://brivane.lol:80/x", "http", "brivane.lol", -1, false, "/x"},
        {"https://user:pw@brivane.lol/p", "https", "brivane.lol", -1, false, "/p"},
        {"https://127.0.0.1/", "https", "127.0.0.1", -1, true, "/"},
        {"https://0x7f.1/", "https", "127.0.0.1", -1, true, "/"},
        {"https://[::1]:9000/", "https", "[::1]", 9000, true, "/"},
        {"about:blank", "about", "", -1, false, "blank"},
    };
    for (const auto& c : cases) {
        auto u = parse_url(c.text);
        ASSERT_TRUE(u) << c.text;
        EXPECT_EQ(u->scheme, c.scheme) << c.text;
        EXPECT_EQ(u->host, c.host) << c.text;
        EXPECT_EQ(u->port ? int(*u->port) : -1, c.port) << c.text;
        EXPECT_EQ(u->host_is_ip, c.ip) << c.text;
        EXPECT_EQ(u->path, c.path) << c.text;
    }
}

TEST(Url, RefusesMalformed) {
    // Among these, 99999 is above the highest port, 65535, and 300 does not fit in one address
    // byte.
    for (const char* text : {"", "brivane.lol", "https://", "https://a b/", "https://host:99999/",
                             "https://host:12a/", "https://[::1/", "https://1.2.3.300/", "https://é.lol/"}) {
        EXPECT_FALSE(parse_url(text)) << text;
    }
}

TEST(Url, Origin) {
    EXPECT_EQ(parse_url("https://www.brivane.lol:443/x")->origin(), "https://www.brivane.lol");
    EXPECT_EQ(parse_url("https://brivane.lol:8443/x")->origin(), "https://brivane.lol:8443");
    // An address without a host has an opaque origin, written as the text "null".
    EXPECT_EQ(parse_url("about:blank")->origin(), "null");
}
