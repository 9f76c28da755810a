// Notifications on behalf of the main page, through a stand-in of the
// shell's notification service.
#include <gtest/gtest.h>

#include <mutex>

#include "app/commands.h"
#include "app/manifest.h"
#include "brivane/build_settings.h"
#include "platform/notifications.h"
#include "platform/testing/memory_shell.h"

using namespace brivane;
using platform::testing::MemoryApp;

namespace {

// Calls go from a main window on the service's page through the bridge to desktop_notify and
// desktop_notification_permission, and a fake service records what would have been shown. Tests
// check both ends: the text the page gets back, and what the service received, which must be
// nothing when the call is refused before reaching it. The shell's own notification commands are
// registered as well, only to show that no window may call them.
const std::string host(settings::service_host);
const std::string refused = "Commande réservée à l’application Brivane.";

class FakeNotifications : public platform::NotificationService {
public:
    Result<void> show(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mutex);
        // Recorded before the failure check, so a notification the service refuses still counts as
        // one that reached it.
        shown.emplace_back(title, body);
        if (fail) return error("org.freedesktop.DBus.Error.ServiceUnknown");
        return {};
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> shown;
    bool fail = false;
};

struct Fixture : ::testing::Test {
    MemoryApp app{app::app_manifest(), app::find_command};
    FakeNotifications service;
    // Declared after app, because members are initialised in that order and this one calls it.
    std::shared_ptr<platform::testing::MemoryWindow> main = app.add_window("main", "https://" + host + "/");
    Fixture() {
        app.set_notifications(&service);
        // Without this the shell commands would be unknown and answer "Commande introuvable", and
        // the last test could not show that they are refused.
        platform::add_notification_shell_commands(app.bridge());
    }
    MemoryApp::Answer notify(const std::string& title, const std::string& body) {
        return app.invoke("main", "desktop_notify", to_json_text(Json{{"title", title}, {"body", body}}));
    }
};

std::string bytes(size_t n) { return std::string(n, 'a'); }
// Each "é" is two bytes in UTF-8, so the result is 2n bytes long.
std::string two_byte(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "é";
    return s;
}

}  // namespace

TEST_F(Fixture, LimitsCountBytesInclusively) {
    // The limits are 240 bytes for the title and 1500 for the body, both still accepted. 120 "é"
    // make 240 bytes and pass, and 121 make 242 and fail, though a count of characters would allow
    // them. The title with a NUL is given its length, 12, since the string would otherwise end at
    // "avant".
    struct Case {
        std::string title, body;
        bool shown;
    } cases[] = {
        {bytes(240), bytes(1500), true},
        {"", "", true},
        {two_byte(120), two_byte(750), true},
        {bytes(241), "", false},
        {"", bytes(1501), false},
        {two_byte(121), "", false},
        // NULs are no reason to refuse: the service shows them.
        {std::string("avant\0apr\xc3\xa8s", 12), std::string("\0", 1) + bytes(1499), true},
    };
    for (const auto& c : cases) {
        // One service serves the whole loop, so the previous case's record has to go before
        // counting.
        service.shown.clear();
        auto a = notify(c.title, c.body);
        EXPECT_EQ(a.ok, c.shown) << c.title.size() << " " << c.body.size();
        if (c.shown) {
            EXPECT_EQ(a.text, "null");
            ASSERT_EQ(service.shown.size(), 1u);
            EXPECT_EQ(service.shown[0], std::make_pair(c.title, c.body));
        } else {
            EXPECT_EQ(a.text, "Notification trop longue");
            // The length check comes first: an overlong text never reaches the service.
            EXPECT_TRUE(service.shown.empty());
        }
    }
}

TEST_F(Fixture, ASystemRefusalHasItsOwnText) {
    service.fail = true;
    auto a = notify("Salon", "Ana vous appelle");
    EXPECT_FALSE(a.ok);
    // The service's own error text stays out of the answer. Having no service at all, as below,
    // reads the same to the page.
    EXPECT_EQ(a.text, "Notifications refusées par le système");
    app.set_notifications(nullptr);
    EXPECT_EQ(notify("Salon", "").text, "Notifications refusées par le système");
}

TEST_F(Fixture, PermissionIsAlwaysGrantedToTheMainPageOnly) {
    // The value of "request" does not change the answer, yet leaving it out is an error. The
    // result is a JSON string, hence the quotes.
    for (auto args : {R"({"request":true})", R"({"request":false})"}) {
        auto a = app.invoke("main", "desktop_notification_permission", args);
        ASSERT_TRUE(a.ok) << a.text;
        EXPECT_EQ(a.text, "\"granted\"");
    }
    EXPECT_EQ(app.invoke("main", "desktop_notification_permission", "{}").text,
              "Argument « request » manquant pour la commande desktop_notification_permission.");
    EXPECT_EQ(app.invoke("main", "desktop_notify", R"({"title":"a"})").text,
              "Argument « body » manquant pour la commande desktop_notify.");

    // The window and its label stay the same, and only the page changes: that is enough to lose
    // both commands.
    main->navigate("https://accounts." + host + "/");
    EXPECT_EQ(app.invoke("main", "desktop_notification_permission", R"({"request":true})").text, refused);
    EXPECT_EQ(notify("a", "b").text, refused);
    EXPECT_TRUE(service.shown.empty());
}

TEST_F(Fixture, ThePageShimsCommandsAreGrantedToNobody) {
    app.add_window("overlay", "brivane://localhost/overlay.html");
    for (auto label : {"main", "overlay"}) {
        EXPECT_EQ(app.invoke(label, "shell_notify", R"({"title":"a","body":"b"})").text, refused) << label;
        EXPECT_EQ(app.invoke(label, "shell_notification_permission").text, refused) << label;
    }
    EXPECT_TRUE(service.shown.empty());
}
