/*
 * Runs apply_shortcuts against the fixture's fake shortcut service and checks two things after a
 * call: which combinations are held, and the log of calls that led there. The log shows order and
 * rollback, which the held list alone can't. Later tests play key transitions into the registered
 * handlers and read the scripts the main window was asked to evaluate. The last one starts from a
 * preferences file instead of a record built in memory.
 */
#include <gtest/gtest.h>

#include "app/shortcuts.h"
#include "shortcut_fixture.h"

namespace brivane::app {
namespace {

using platform::KeyState;

// The combinations keep their defaults, Control+Shift with Space, KeyM and KeyD for ptt, mute and
// deafen; the tests below spell these out.
Preferences armed() {
    Preferences p;
    p.shortcuts = true;
    return p;
}

// The exact script text, since windows record it as a string. For "ptt" and true the detail reads
// {"action":"ptt","pressed":true}.
std::string event_script(const char* action, bool pressed) {
    return std::string("window.dispatchEvent(new CustomEvent('brivane:native-shortcut',{detail:{\"action\":\"") +
           action + "\",\"pressed\":" + (pressed ? "true" : "false") + "}}))";
}

class ApplyShortcuts : public testing::AppFixture {};

TEST_F(ApplyShortcuts, ArmsAllThreeInOrderOrNone) {
    ASSERT_TRUE(apply_shortcuts(app, armed()).ok());
    EXPECT_EQ(shortcuts.held(), testing::combinations_of(armed()));
    EXPECT_EQ(shortcuts.log(),
              (std::vector<std::string>{"unregister", "register Space", "register KeyM", "register KeyD"}));

    // Without this the log would still hold the four calls of the first apply.
    shortcuts.clear_log();
    ASSERT_TRUE(apply_shortcuts(app, Preferences{}).ok());  // switched off
    EXPECT_TRUE(shortcuts.held().empty());
    EXPECT_EQ(shortcuts.log(), (std::vector<std::string>{"unregister"}));
}

TEST_F(ApplyShortcuts, ATakenCombinationLeavesNothingRegistered) {
    ASSERT_TRUE(apply_shortcuts(app, armed()).ok());
    shortcuts.clear_log();
    // The fake logs an attempt before it refuses it, so KeyD appears in the log below. The final
    // "unregister" is the rollback that drops Space and KeyM, which had already been accepted.
    shortcuts.take("Control+Shift+KeyD");
    auto r = apply_shortcuts(app, armed());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Ce raccourci est déjà utilisé par une autre application.");
    EXPECT_TRUE(shortcuts.held().empty());
    EXPECT_EQ(shortcuts.log(), (std::vector<std::string>{"unregister", "register Space", "register KeyM",
                                                         "register KeyD", "unregister"}));

    // A taken ptt stops before mute and deafen are tried.
    shortcuts.clear_log();
    // KeyD is still taken from above, but Space is tried first and ends the attempt.
    shortcuts.take("Control+Shift+Space");
    EXPECT_FALSE(apply_shortcuts(app, armed()).ok());
    EXPECT_EQ(shortcuts.log(), (std::vector<std::string>{"unregister", "register Space", "unregister"}));
}

TEST_F(ApplyShortcuts, AnUnknownAcceleratorChangesNothing) {
    ASSERT_TRUE(apply_shortcuts(app, armed()).ok());
    shortcuts.clear_log();
    // The text is checked even when the switch is off. It is also checked before the service is
    // touched: the log stays empty and the three earlier combinations stay held.
    for (bool on : {true, false}) {
        Preferences p;
        p.shortcuts = on;
        p.deafen = "Control+Shift+Nope";
        auto r = apply_shortcuts(app, p);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Raccourci clavier non reconnu.");
    }
    EXPECT_TRUE(shortcuts.log().empty());
    EXPECT_EQ(shortcuts.held(), testing::combinations_of(armed()));
}

TEST_F(ApplyShortcuts, UnregisterFailureIsRaccourcisIndisponibles) {
    shortcuts.fail_unregister(true);
    // Switching on and switching off both begin by unregistering, so both fail here. Nothing was
    // held beforehand, so the empty list at the end shows that no registration followed the
    // failure.
    for (const auto& p : {armed(), Preferences{}}) {
        auto r = apply_shortcuts(app, p);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Raccourcis indisponibles");
    }
    EXPECT_TRUE(shortcuts.held().empty());
}

TEST_F(ApplyShortcuts, WithoutAServiceOnlySwitchingOffSucceeds) {
    // With no service there is nothing to release, so switching off succeeds, while arming gives
    // the same message as a taken combination.
    app.set_shortcuts(nullptr);
    EXPECT_TRUE(apply_shortcuts(app, Preferences{}).ok());
    auto r = apply_shortcuts(app, armed());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Ce raccourci est déjà utilisé par une autre application.");
}

TEST_F(ApplyShortcuts, PressesBecomeEventsAndOnlyPushToTalkReportsReleases) {
    ASSERT_TRUE(apply_shortcuts(app, armed()).ok());
    struct Step {
        const char* combination;
        KeyState state;
    };
    // Six transitions give four scripts: the releases of KeyM and KeyD reach their handlers but
    // produce no event.
    const Step steps[] = {
        {"Control+Shift+Space", KeyState::Pressed}, {"Control+Shift+Space", KeyState::Released},
        {"Control+Shift+KeyM", KeyState::Pressed},  {"Control+Shift+KeyM", KeyState::Released},
        {"Control+Shift+KeyD", KeyState::Pressed},  {"Control+Shift+KeyD", KeyState::Released},
    };
    for (const auto& s : steps) ASSERT_TRUE(shortcuts.play(s.combination, s.state)) << s.combination;
    // The page gets them in the order they happened, whichever worker runs them.
    ASSERT_TRUE(app.wait_until([&] { return main->evaluated().size() >= 4; }));
    EXPECT_EQ(main->evaluated(), (std::vector<std::string>{event_script("ptt", true), event_script("ptt", false),
                                                          event_script("mute", true), event_script("deafen", true)}));
}

TEST_F(ApplyShortcuts, PressesWithoutAMainWindowOrAWorkingPageAreDropped) {
    ASSERT_TRUE(apply_shortcuts(app, armed()).ok());
    main->fail_evaluations(true);
    // True only says that a handler was held and called; the handler has to cope with the failing
    // page by itself.
    EXPECT_TRUE(shortcuts.play("Control+Shift+Space", KeyState::Pressed));
    app.remove_window("main");
    EXPECT_TRUE(shortcuts.play("Control+Shift+KeyM", KeyState::Pressed));
    // This window is on the service origin too, yet it gets nothing: events go to "main" alone,
    // not to whichever window is left.
    auto other = app.add_window("overlay", testing::service_url("/overlay.html"));
    EXPECT_TRUE(shortcuts.play("Control+Shift+KeyD", KeyState::Pressed));
    EXPECT_TRUE(other->evaluated().empty());
}

// Start-up: a file naming only the switch arms the three defaults.
TEST_F(ApplyShortcuts, FileWithOnlyTheSwitchArmsTheDefaultsAtStart) {
    testing::write_file(file(), R"({"shortcuts":true})");
    const Preferences loaded = load_preferences(app);
    // Compares whole records, so each field the file leaves out must have come back as its
    // default.
    EXPECT_EQ(loaded, armed());
    ASSERT_TRUE(apply_shortcuts(app, loaded).ok());
    EXPECT_EQ(shortcuts.held(), testing::combinations_of(armed()));
}

}  // namespace
}  // namespace brivane::app
