// desktop_vr_overlay as the page calls it, and the main window's close with
// a panel running or still starting, against the stand-in runtime.
#include <future>

#include "app/commands.h"
#include "app/manifest.h"
#include "app/startup.h"
#include "app/state.h"
#include "app/vr_overlay.h"
#include "brivane/build_settings.h"
#include "common/texts.h"
#include "platform/testing/memory_shell.h"
#include "worker_fixture.h"

using namespace brivane;
using namespace std::chrono_literals;
using fixture::count;
using Clock = std::chrono::steady_clock;

namespace {

struct VrCommand : ::testing::Test {
    platform::testing::MemoryApp app{app::app_manifest(), app::find_command};
    std::shared_ptr<app::NativeState> state = std::make_shared<app::NativeState>(app::Preferences{});
    std::shared_ptr<platform::testing::MemoryWindow> main;

    VrCommand() {
        (void)fixture::system_root();
        standin::reset();
        app.manage(state);
        // The window starts on the service's own host, the page from which the command is
        // accepted.
        main = app.add_window("main", "https://" + std::string(settings::service_host) + "/");
    }
    void close() { app::on_window_event(app, *main, platform::WindowEvent::CloseRequested); }
    // Gives up after wait_until's default of five seconds and returns false.
    static bool wait_for(std::string_view line) {
        return standin::wait_until([&](const auto& calls) { return count(calls, line) >= 1; });
    }
};

}  // namespace

TEST_F(VrCommand, ArgumentsGuardAndAnswers) {
    struct Case {
        const char* args;
        bool ok;
        std::string text;
    } cases[] = {
        {R"({"enabled":false,"hand":"left"})", true, "null"},
        {R"({"enabled":false,"hand":"Left"})", false, std::string(texts::vr_bad_hand)},
        {R"({"enabled":true})", false, platform::shell_errors::missing_argument("desktop_vr_overlay", "hand")},
        {R"({"enabled":"yes","hand":"left"})", false,
         platform::shell_errors::wrong_argument("desktop_vr_overlay", "enabled")},
    };
    for (const auto& c : cases) {
        auto a = app.invoke("main", "desktop_vr_overlay", c.args);
        EXPECT_EQ(a.ok, c.ok) << c.args;
        EXPECT_EQ(a.text, c.text) << c.args;
    }
    // The arguments are valid this time, so only the page's host can cause the refusal.
    main->navigate("https://other." + std::string(settings::service_host) + "/");
    auto refused = app.invoke("main", "desktop_vr_overlay", R"({"enabled":true,"hand":"left"})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "Commande réservée à l’application Brivane.");
    // Covers the four cases above as well: none of them reached the runtime, not even the valid
    // request to turn the panel off.
    EXPECT_TRUE(standin::calls().empty());

    main->navigate("https://" + std::string(settings::service_host) + "/");
    auto on = app.invoke("main", "desktop_vr_overlay", R"({"enabled":true,"hand":"right"})");
    ASSERT_TRUE(on.ok) << on.text;
    EXPECT_EQ(on.text, "null");
    // 4 is the script's default right_device, so the hand in the arguments reached the role
    // lookup.
    EXPECT_TRUE(wait_for("SetOverlayTransformTrackedDeviceRelative 4"));
    standin::reset({.init_error = 108});  // the running panel needs no new connection
    EXPECT_TRUE(app.invoke("main", "desktop_vr_overlay", R"({"enabled":true,"hand":"left"})").ok);
}

TEST_F(VrCommand, ClosingHidesThePanelAndDisconnectsBeforeTheExit) {
    ASSERT_TRUE(app::set_vr_overlay(*state, true, "left").ok());
    // Without this wait the close could meet a panel still starting, which is the next test's
    // subject.
    ASSERT_TRUE(wait_for("ShowOverlay"));
    close();
    EXPECT_EQ(app.exit_status(), 0);
    auto calls = standin::calls();
    // The last two lines must be exactly these, in this order: hidden first, then disconnected,
    // with nothing called afterwards.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), (std::vector<std::string>{"HideOverlay", "shutdown"}));
}

TEST_F(VrCommand, ClosingDuringAStallingStartExitsAtOnce) {
    standin::reset({.init_delay = 10s});
    // The command blocks while the runtime stalls, so it runs on another thread and leaves this
    // one free to close the window.
    auto pending = std::async(std::launch::async, [&] {
        return app.invoke("main", "desktop_vr_overlay", R"({"enabled":true,"hand":"left"})");
    });
    // Makes sure the worker is already inside the delayed init when the close arrives.
    ASSERT_TRUE(wait_for("init 2"));
    const auto before = Clock::now();
    close();
    // One second against a delay of ten: a close that waited for the init would fail here.
    EXPECT_LT(Clock::now() - before, 1s);
    EXPECT_EQ(app.exit_status(), 0);
    auto answer = pending.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, texts::vr_no_answer);
    // The runtime lets go: the late worker ends its connection by itself.
    standin::release_init();
    // Without the release, the rest of the ten-second delay could outlast this five-second wait.
    EXPECT_TRUE(wait_for("shutdown"));
    EXPECT_EQ(count(standin::calls(), "ShowOverlay"), 0);
}
