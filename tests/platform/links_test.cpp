// The link opener launches exactly the form it checked, and nothing else.
#include <gtest/gtest.h>

#include "platform/links.h"

using brivane::platform::launchable_link;

// Each row goes through launchable_link and the result is compared as exact text, so a row pins
// the normalised form as well as the verdict.
TEST(LaunchableLink, LaunchesTheCheckedFormOrNothing) {
    struct Case {
        const char* page_sent;
        // May differ from what was sent: scheme and host come back in lower case, the default port
        // 443 is dropped while 8080 stays, and %61 in a host is decoded to "a".
        const char* launched;  // null: refused
    } cases[] = {
        {"https://example.com/a?b=c#d", "https://example.com/a?b=c#d"},
        {"HTTPS://Example.COM:443/", "https://example.com/"},
        {"http://user:pw@example.com:8080/x", "http://user:pw@example.com:8080/x"},
        {"mailto:contact@example.com?subject=Salut", "mailto:contact@example.com?subject=Salut"},
        {"tel:+33123456789", "tel:+33123456789"},
        // Read whole: nothing is trimmed or cleaned away first.
        {"  https://example.com/\n", nullptr},
        {"https://example.com/\n", nullptr},
        {"https://exa\nmple.com/", nullptr},
        {"ja\tvascript:alert(1)", nullptr},
        {"https://example.com/a b", nullptr},
        {"https://example.com/\"onmouseover", nullptr},
        {"https://example.com/\xc3\xa9", nullptr},
        {"https://ex%61mple.com/", "https://example.com/"},
        {"https://example.com/\\@evil.test", nullptr},
        {"javascript:alert(1)", nullptr},
        {"file:///etc/passwd", nullptr},
        {"ftp://example.com/", nullptr},
        {"https:", nullptr},
        {"mailto://example.com", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto got = launchable_link(c.page_sent);
        if (c.launched) {
            // Fatal because the next line dereferences got; a failure here also leaves the later
            // rows unchecked.
            ASSERT_TRUE(got.has_value()) << c.page_sent;
            EXPECT_EQ(*got, c.launched) << c.page_sent;
        } else {
            // value_or prints the link that was wrongly accepted, and keeps the message valid when
            // got is empty, as it should be.
            EXPECT_FALSE(got.has_value()) << c.page_sent << " -> " << got.value_or("");
        }
    }
}
