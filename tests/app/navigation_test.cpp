// Where the main window may go, and the windows that sign-in popups get.
#include <gtest/gtest.h>

#include <regex>

#include "app/commands.h"
#include "app/manifest.h"
#include "app/navigation.h"
#include "brivane/build_settings.h"
#include "platform/testing/memory_shell.h"

using namespace brivane;

namespace {
// Two decisions are tested here: which addresses a window may load, and what becomes of a page's
// request for a new window. The first is a table run through is_allowed_url, plus the two filters
// that differ on about:blank. The second sends requests to main_new_window_handler and inspects
// the settings MemoryApp recorded for the windows created. It ends by showing that such a window
// has no access to commands, even on the service's own origin.
const std::string host(settings::service_host);
const std::string label(settings::auth_provider_label);
const std::string suffix(settings::allowed_host_suffix);  // with its leading dot
}  // namespace

TEST(Navigation, AllowList) {
    // Exact entries match the whole host, so github.com passes and api.github.com does not. The
    // suffix keeps its leading dot, which is why a name below it passes, while the bare domain and
    // "evil" stuck to its front both fail.
    struct Case {
        std::string url;
        bool allowed;
    } cases[] = {
        {"https://" + host + "/", true},
        {"https://" + host + "/salon/1?x=2#frag", true},
        {"https://www." + host + "/", true},
        {"https://accounts." + host + "/sign-in", true},
        {"https://" + label + "." + host + "/v1/client", true},
        {"https://" + label + ".auth." + host + "/", true},
        {"https://github.com/login/oauth", true},
        {"https://discord.com/oauth2/authorize", true},
        {"https://login.live.com/", true},
        {"https://login.microsoftonline.com/common", true},
        {"https://appleid.apple.com/auth", true},
        {"https://accounts.google.com/o/oauth2", true},
        {"https://" + host + ":443/", true},              // the default port is dropped
        {"https://user:secret@" + host + "/", true},      // user information plays no part
        {"https://GitHub.COM/", true},                    // hosts are compared in lower case
        {"https://happy-cat-12" + suffix + "/", true},    // labels below the suffix
        {"https://a.b" + suffix + "/", true},
        {"http://" + host + "/", false},
        {"https://" + host + ":8443/", false},
        {"wss://" + host + "/", false},
        {"about:blank", false},
        {"brivane://localhost/index.html", false},
        {"https://" + host + ".evil.test/", false},       // prefix look-alike
        {"https://evil" + host + "/", false},
        {"https://api.github.com/", false},               // a label in front of an exact entry
        {"https://gist.github.com/", false},
        {"https://x.accounts." + host + "/", false},
        {"https://" + suffix.substr(1) + "/", false},     // the bare development domain
        {"https://evil" + suffix.substr(1) + "/", false}, // same letters, no dot
        {"https://127.0.0.1/", false},
        {"https://[::1]/", false},
        {"https://github.com@evil.test/", false},
        {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(app::is_allowed_url(c.url), c.allowed) << c.url;
    EXPECT_FALSE(app::main_navigation_filter("about:blank"));
    // Sign-in windows are created on about:blank, so their filter has to let it through, while the
    // main window's does not. The match is exact: even a fragment after it is refused.
    EXPECT_TRUE(app::sign_in_navigation_filter("about:blank"));
    EXPECT_FALSE(app::sign_in_navigation_filter("about:blank#x"));
    EXPECT_FALSE(app::sign_in_navigation_filter("https://evil.test/"));
    EXPECT_TRUE(app::sign_in_navigation_filter("https://github.com/login"));
}

TEST(Navigation, NewWindowsBecomeSignInWindows) {
    platform::testing::MemoryApp shell(app::app_manifest(), app::find_command);
    platform::WindowFeatures features;
    features.position = platform::Position{40, 30};
    features.size = platform::Size{300, 200};

    // An empty address and about:blank are accepted along with an allowed one, though the main
    // window itself could not navigate to them.
    for (const std::string url : {"https://github.com/login", "", "about:blank"}) {
        EXPECT_TRUE(app::main_new_window_handler(shell, {url, features})) << url;
    }
    for (const std::string url : {"https://evil.test/", "http://github.com/", "about:srcdoc", "javascript:alert(1)"}) {
        EXPECT_FALSE(app::main_new_window_handler(shell, {url, features})) << url;
    }

    auto specs = shell.created_settings();
    // Three requests were accepted and four refused, so a count of three also shows that a refusal
    // creates no window.
    ASSERT_EQ(specs.size(), 3u);
    // The shape of a random UUID: the third group starts with its version, 4, and the fourth with
    // 8, 9, a or b.
    const std::regex form("auth-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> labels;
    for (const auto& s : specs) {
        EXPECT_TRUE(std::regex_match(s.label, form)) << s.label;
        labels.insert(s.label);
        EXPECT_EQ(s.url, "about:blank");
        EXPECT_EQ(s.title, "Connexion · Brivane");
        // The page asked for 300 by 200 and does not get it as the inner size, whereas the
        // position it asked for is passed on in the features.
        EXPECT_EQ(s.inner_size.width, 520);
        EXPECT_EQ(s.inner_size.height, 720);
        ASSERT_TRUE(s.features.position);
        EXPECT_EQ(s.features.position->x, 40);
        // No handler is set, so a sign-in window does not get the main window's way of opening
        // further ones.
        EXPECT_FALSE(s.new_window_handler);
        ASSERT_TRUE(s.navigation_filter);
        EXPECT_TRUE(s.navigation_filter("about:blank"));
        EXPECT_FALSE(s.navigation_filter("https://evil.test/"));
        EXPECT_TRUE(s.main_frame_scripts.empty());
    }
    EXPECT_EQ(labels.size(), 3u);

    // A sign-in window on the service origin can call nothing.
    auto label = *labels.begin();
    // The address alone would satisfy the guard, but the label is not "main", so the call is still
    // refused.
    shell.window(label)->navigate("https://" + host + "/");
    auto a = shell.invoke(label, "desktop_info");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Commande réservée à l’application Brivane.");

    // A failed creation is reported to the caller as a refusal, even for an allowed address.
    shell.fail_window_creation("no more windows");
    EXPECT_FALSE(app::main_new_window_handler(shell, {"https://github.com/", features}));
}
