// The embedded pages and the content policy they are served with.
#include <gtest/gtest.h>

#include <set>

#include "brivane/build_settings.h"
#include "platform/assets.h"

// Requests go straight to an AssetServer, and the tests read back the body, MIME type and content
// security policy it answers with. The first test serves the program's own bundle and holds its
// start page to one exact policy. The second builds a two-asset bundle by hand, to see what the
// server works out for itself: a script hash taken from the page's companion script, and a nonce
// that changes with each request.
extern const brivane::platform::AssetBundle shell_assets;

using namespace brivane::platform;

TEST(Assets, OfflinePageIsServedWithThePolicy) {
    AssetServer server({shell_assets});
    // All three must reach the same page: the root stands for the index, and a query plays no part
    // in the lookup.
    for (const char* path : {"/", "/index.html", "/index.html?x=1"}) {
        auto page = server.serve(path);
        ASSERT_TRUE(page) << path;
        EXPECT_EQ(page->mime, "text/html;charset=utf-8");
        EXPECT_NE(page->body.find("<html lang=\"fr\">"), std::string::npos);
        EXPECT_NE(page->body.find("<title>Brivane</title>"), std::string::npos);
        EXPECT_NE(page->body.find("Brivane nécessite une connexion Internet."), std::string::npos);
        EXPECT_NE(page->body.find("<a href=\"https://" + std::string(brivane::settings::service_host) +
                                  "/\">Réessayer</a>"),
                  std::string::npos);
        // With script-src 'self' and no hash in the policy below, an inline script would be
        // blocked, so the page must not count on one.
        EXPECT_EQ(page->body.find("<script"), std::string::npos);
        EXPECT_EQ(page->body.find("<style"), std::string::npos);
        EXPECT_EQ(page->content_security_policy,
                  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                  "img-src 'self' data:; connect-src 'none'");
    }
    // An unknown path gives no answer rather than the offline page, and a parent step is not
    // folded away to reach /index.html.
    EXPECT_FALSE(server.serve("/missing.html"));
    EXPECT_FALSE(server.serve("/../index.html"));
}

TEST(Assets, PagesGetTheirScriptHashAndAFreshStyleNonce) {
    // A page with a script of the same name and a nonce placeholder.
    static const unsigned char html[] = {0x78, 0xda, 0x8b, 0x8f, 0x77, 0x0a, 0xf2, 0x0c, 0x73, 0xf4, 0x73, 0x8d, 0x0f, 0x0e, 0x89, 0xf4, 0x71, 0x8d, 0xf7, 0xf3, 0xf7, 0x73, 0x76, 0x8d, 0x8f, 0x07, 0x00, 0x57, 0x52, 0x07, 0x46};
    static const unsigned char js[] = {0x78, 0xda, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
    static const EmbeddedAsset assets[] = {
        {"/p.html", "text/html", html, sizeof html, 23, "unused"},
        {"/p.js", "text/javascript", js, sizeof js, 0, "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
    };
    AssetServer server({AssetBundle{assets, 2}});
    std::set<std::string> nonces;
    for (int i = 0; i < 3; ++i) {
        auto page = server.serve("/p.html");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->body.find("__BRIVANE_STYLE_NONCE__"), std::string::npos);
        // The policy check below requires the whole body to be the nonce, so three distinct bodies
        // mean three distinct nonces.
        nonces.insert(page->body);
        const auto& csp = page->content_security_policy;
        EXPECT_NE(csp.find("script-src 'self' 'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='; "),
                  std::string::npos)
            << csp;
        EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline' 'nonce-" + page->body + "'; "), std::string::npos)
            << csp;
    }
    EXPECT_EQ(nonces.size(), 3u);
    auto script = server.serve("/p.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->content_security_policy.find("nonce"), std::string::npos);
}
