// The setup routine, the main window's settings and the handlers that tie
// the process to the main window.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/manifest.h"
#include "app/startup.h"
#include "app/state.h"
#include "brivane/build_settings.h"
#include "platform/testing/memory_shell.h"

using namespace brivane;
using platform::testing::MemoryApp;

namespace {
// Drives the start-up handlers directly against a MemoryApp built from the real manifest and
// command lookup, then reads back what that shell recorded: created settings, window counts and
// exit status. Two tests go through app::setup; the handler tests add windows by hand, so the
// label "main" has to match the one setup gives. Expected addresses are built from the configured
// host, so they follow the build settings.
const std::string host(settings::service_host);
}

// The origins carry no trailing slash because location.origin has none. The text is compared
// whole, so even a change of spacing fails here.
TEST(Startup, MarkerScriptByteForByte) {
    EXPECT_EQ(app::marker_script(),
              "if(window===window.top && ['https://" + host + "','https://www." + host +
                  "'].includes(location.origin)){Object.defineProperty(window,'__BRIVANE_NATIVE__',"
                  "{value:Object.freeze({protocol:1}),writable:false});}");
}

TEST(Startup, SetupRegistersStateAndOpensTheMainWindow) {
    MemoryApp shell(app::app_manifest(), app::find_command);
    ASSERT_TRUE(app::setup(shell).ok());
    ASSERT_TRUE(shell.state<app::NativeState>());
    EXPECT_EQ(shell.state<app::NativeState>()->preferences.get(), app::Preferences{});

    auto specs = shell.created_settings();
    // Stops the test here on any other count, since specs[0] is read next.
    ASSERT_EQ(specs.size(), 1u);
    const auto& s = specs[0];
    EXPECT_EQ(s.label, "main");
    EXPECT_EQ(s.url, "https://" + host + "/");
    EXPECT_EQ(s.title, "Brivane");
    EXPECT_EQ(s.inner_size.width, 1200);
    EXPECT_EQ(s.inner_size.height, 800);
    ASSERT_TRUE(s.min_inner_size);
    EXPECT_EQ(s.min_inner_size->width, 380);
    EXPECT_EQ(s.min_inner_size->height, 550);
    // Comparing the whole vector also proves that no other script is injected.
    EXPECT_EQ(s.main_frame_scripts, std::vector<std::string>{app::marker_script()});
    EXPECT_TRUE(shell.get_window("main"));
}

TEST(Startup, SetupFailsWhenTheMainWindowCannotBeCreated) {
    MemoryApp shell(app::app_manifest(), app::find_command);
    shell.fail_window_creation("no web view");
    auto r = app::setup(shell);
    ASSERT_FALSE(r.ok());
    // The shell's own reason has to come through setup unchanged.
    EXPECT_EQ(r.error(), "no web view");
}

TEST(Startup, SecondLaunchShowsAndFocusesTheMainWindow) {
    MemoryApp shell(app::app_manifest(), app::find_command);
    shell.run_task(app::bring_main_window_forward(shell));  // no main window: nothing happens
    auto main = shell.add_window("main", "https://" + host + "/");
    (void)shell.run_task(main->hide());
    app::on_second_instance(shell, {"x", "--y"}, "/tmp");
    // The window work may still be running when the handler returns, so the test waits for the
    // focus before it reads the other counts.
    ASSERT_TRUE(shell.wait_until([&] { return main->counts().focused == 1; }));
    auto c = main->counts();
    EXPECT_TRUE(c.visible);
    EXPECT_EQ(c.shown, 1);
    EXPECT_EQ(c.focused, 1);
    // The window was hidden, not minimized, so no restore is expected.
    EXPECT_EQ(c.unminimized, 0);
}

TEST(Startup, OnlyClosingTheMainWindowEndsTheApplication) {
    MemoryApp shell(app::app_manifest(), app::find_command);
    auto main = shell.add_window("main", "https://" + host + "/");
    auto overlay = shell.add_window("overlay", "brivane://localhost/overlay.html");
    app::on_window_event(shell, *overlay, platform::WindowEvent::CloseRequested);
    app::on_window_event(shell, *main, platform::WindowEvent::Focused);
    // Still empty: neither a close request on another window nor another event on the main one may
    // set a status.
    EXPECT_FALSE(shell.exit_status());
    app::on_window_event(shell, *main, platform::WindowEvent::CloseRequested);
    // An empty optional never equals 0, so this checks both that the exit was asked for and that
    // it reports success.
    EXPECT_EQ(shell.exit_status(), 0);
}

// A page's window.close() destroys the main window with no close request
// first; the application must end all the same.
TEST(Startup, TheMainWindowGoingAwayEndsTheApplication) {
    MemoryApp shell(app::app_manifest(), app::find_command);
    auto main = shell.add_window("main", "https://" + host + "/");
    auto sign_in = shell.add_window("auth-1", "https://accounts." + host + "/");
    app::on_window_event(shell, *sign_in, platform::WindowEvent::Destroyed);
    EXPECT_FALSE(shell.exit_status());
    app::on_window_event(shell, *main, platform::WindowEvent::Destroyed);
    EXPECT_EQ(shell.exit_status(), 0);
}
