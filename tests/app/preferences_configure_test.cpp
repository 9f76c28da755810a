/*
 * Drives desktop_configure and desktop_preferences through the in-memory application. A successful
 * call has to change three things together: the registered shortcuts, the file and the record in
 * memory; with presence off it also moves the presence generation. Most failure tests first save a
 * known record, then make one step fail and check that the known record still stands. The last two
 * tests look at the order of checks inside the command and at calls that overlap.
 */
#include <gtest/gtest.h>

#include <thread>

#include "shortcut_fixture.h"

namespace brivane::app {
namespace {

using testing::read_file;
using testing::write_file;

// The application, its state, the shortcut double and the folder come from the shared fixture;
// this class adds the two commands and the comparisons.
class Configure : public testing::AppFixture {
protected:
    // A record as the page sends it to desktop_configure.
    static std::string args(const Json& preferences) { return Json{{"preferences", preferences}}.dump(); }

    platform::testing::MemoryApp::Answer configure(const Json& preferences) {
        return app.invoke("main", "desktop_configure", args(preferences));
    }
    Preferences stored() { return state->preferences.get(); }
    Json reported() {
        // Asks through the command, so this is what the page would see, whereas stored() looks at
        // the record in memory directly.
        auto a = app.invoke("main", "desktop_preferences");
        EXPECT_TRUE(a.ok) << a.text;
        return a.ok ? a.json() : Json();
    }
    uint64_t generation() const { return state->presence_generation->load(); }

    // A previous successful save with shortcuts on: what failures must keep.
    Preferences arm_previous() {
        Preferences previous;
        previous.shortcuts = true;
        previous.vr_detection = true;
        previous.presence = true;
        // Differs from the default ptt, so the log and the held set tell the restored shortcuts
        // from those of a default record.
        previous.ptt = "F8";
        auto a = configure(preferences_json(previous));
        EXPECT_TRUE(a.ok) << a.text;
        // Forgets the registrations of this setup, so a test sees only those its own calls cause.
        shortcuts.clear_log();
        return previous;
    }
    // Compares all four places a record shows up in: memory, the command's answer, the file's
    // bytes and the shortcuts held. Checking fewer would miss a call that was undone only in part.
    void expect_unchanged(const Preferences& previous) {
        EXPECT_EQ(stored(), previous);
        EXPECT_EQ(reported(), preferences_json(previous));
        EXPECT_EQ(read_file(file()), write_preferences(previous));
        EXPECT_EQ(shortcuts.held(), testing::combinations_of(previous));
    }
};

TEST_F(Configure, WithoutAFileThePageSeesTheDefaults) {
    EXPECT_EQ(reported(), preferences_json(Preferences{}));
    // Both commands answer with the keys in the record's own order.
    const std::string written = R"({"presence":false,"vrDetection":false,"autoVrAudio":false,)"
                                R"("shortcuts":false,"ptt":"Control+Shift+Space",)"
                                R"("mute":"Control+Shift+KeyM","deafen":"Control+Shift+KeyD"})";
    // Compared as text because the order of the keys is part of the answer.
    EXPECT_EQ(app.invoke("main", "desktop_preferences").text, written);
    // An empty record is complete in itself: every key takes its default, and the save goes ahead.
    EXPECT_EQ(configure(Json::object()).text, written);
    EXPECT_EQ(reported(), Json::parse(R"({"presence":false,"vrDetection":false,"autoVrAudio":false,)"
                                      R"("shortcuts":false,"ptt":"Control+Shift+Space",)"
                                      R"("mute":"Control+Shift+KeyM","deafen":"Control+Shift+KeyD"})"));
}

TEST_F(Configure, SavesFileRecordAndShortcutsTogether) {
    Preferences next;
    next.presence = true;
    next.shortcuts = true;
    next.mute = "Alt+KeyM";
    auto a = configure(preferences_json(next));
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.json(), preferences_json(next));
    EXPECT_EQ(stored(), next);
    EXPECT_EQ(reported(), preferences_json(next));
    EXPECT_EQ(read_file(file()), write_preferences(next));
    // Only ptt and deafen are at their defaults here, so the held set shows that the new mute was
    // registered too.
    EXPECT_EQ(shortcuts.held(), testing::combinations_of(next));
    EXPECT_EQ(generation(), 0u);  // presence on: reporting goes on
}

TEST_F(Configure, MissingKeysAreSavedAtTheirDefaultsNotTheirPreviousValues) {
    arm_previous();
    // The earlier record had shortcuts on, vrDetection on and F8 as ptt. None of these is sent, so
    // all three return to their defaults: the new record replaces the old one and is not merged
    // into it.
    auto a = configure(Json{{"presence", true}, {"mute", "Alt+KeyM"}});
    ASSERT_TRUE(a.ok) << a.text;
    Preferences expected;
    expected.presence = true;
    expected.mute = "Alt+KeyM";
    EXPECT_EQ(stored(), expected);
    EXPECT_EQ(read_file(file()), write_preferences(expected));
    EXPECT_TRUE(shortcuts.held().empty());  // shortcuts back at their default: off
}

TEST_F(Configure, EverySaveWithPresenceOffMovesTheGeneration) {
    ASSERT_TRUE(configure(Json{{"presence", true}}).ok);
    EXPECT_EQ(generation(), 0u);
    // Presence is off by default, so the empty record counts as a save with presence off and takes
    // the generation from 0 to 1. The next call moves it to 2 although presence was already off:
    // each save counts, not the change.
    ASSERT_TRUE(configure(Json::object()).ok);
    EXPECT_EQ(generation(), 1u);
    ASSERT_TRUE(configure(Json{{"presence", false}}).ok);
    EXPECT_EQ(generation(), 2u);
    EXPECT_FALSE(configure(Json{{"ptt", "Bogus+X"}}).ok);
    EXPECT_EQ(generation(), 2u);  // a failed call stops nothing
}

TEST_F(Configure, AcceleratorsMustBeThreeDistinctTextsOfOneTo64Bytes) {
    const Preferences previous = arm_previous();
    // No accelerator is that long: 64 bytes pass the length check and meet
    // the syntax, 65 do not get that far.
    const std::string pad64 = std::string(64 - 18, ' ') + "Control+Shift+KeyA";
    const std::string pad65 = " " + pad64;
    ASSERT_EQ(pad64.size(), 64u);
    struct Case {
        Json record;
        const char* expected;  // null: accepted
    };
    // Missing keys are filled in before the three texts are compared, which is why a single ptt
    // can clash with the default mute. Length and distinctness come first, the syntax after them.
    const Case cases[] = {
        {{{"ptt", "Control+Shift+KeyM"}}, "Choisissez trois raccourcis distincts et valides."},  // equals mute
        {{{"shortcuts", false}, {"mute", "F1"}, {"deafen", "F1"}}, "Choisissez trois raccourcis distincts et valides."},
        {{{"deafen", ""}}, "Choisissez trois raccourcis distincts et valides."},
        {{{"ptt", pad65}}, "Choisissez trois raccourcis distincts et valides."},
        {{{"ptt", "Bogus+Space"}}, "Raccourci clavier non reconnu."},  // syntax judged even with shortcuts off
        {{{"ptt", pad64}}, "Raccourci clavier non reconnu."},
        // Different bytes pass; with shortcuts off nothing is registered, so
        // the same combination twice is no conflict.
        {{{"deafen", "control+shift+keym"}}, nullptr},
    };
    for (const auto& c : cases) {
        auto a = configure(c.record);
        if (!c.expected) {
            EXPECT_TRUE(a.ok) << c.record << ": " << a.text;
            EXPECT_EQ(read_file(file()), write_preferences(*read_preferences(c.record)));
            // The accepted record has replaced the earlier one, so that is saved again; otherwise
            // the next failing case would be compared with the wrong record.
            ASSERT_TRUE(configure(preferences_json(previous)).ok);
            shortcuts.clear_log();
            continue;
        }
        EXPECT_FALSE(a.ok) << c.record;
        EXPECT_EQ(a.text, c.expected) << c.record;
        expect_unchanged(previous);
    }
}

TEST_F(Configure, SameCombinationInTwoSpellingsFailsWhenArmed) {
    const Preferences previous = arm_previous();
    // The spelling differs from the default mute, so the test for distinct texts lets it pass. The
    // clash appears only when the second registration asks for a combination already held.
    auto a = configure(Json{{"shortcuts", true}, {"deafen", "control+shift+keym"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Ce raccourci est déjà utilisé par une autre application.");
    expect_unchanged(previous);
}

TEST_F(Configure, ShortcutFailuresReapplyThePreviousSetAndSaveNothing) {
    const Preferences previous = arm_previous();
    // Makes the third registration fail after two have succeeded, so there is a half-registered
    // set to clean up.
    shortcuts.take("Control+Alt+KeyD");  // another application holds the new deafen
    auto a = configure(Json{{"shortcuts", true}, {"deafen", "Control+Alt+KeyD"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Ce raccourci est déjà utilisé par une autre application.");
    expect_unchanged(previous);
    // The old set is dropped, Space and KeyM are registered and KeyD is refused. The next
    // unregister clears that partial set; the last four entries put the earlier set back, starting
    // from an unregister of its own.
    EXPECT_EQ(shortcuts.log(), (std::vector<std::string>{"unregister", "register Space", "register KeyM", "register KeyD",
                                                         "unregister", "unregister", "register F8", "register KeyM",
                                                         "register KeyD"}));

    // Turning shortcuts off also needs the unregister, so its failure fails the call before memory
    // or file change. The held set is not compared here.
    shortcuts.fail_unregister(true);
    a = configure(Json{{"shortcuts", false}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Raccourcis indisponibles");
    EXPECT_EQ(stored(), previous);
    EXPECT_EQ(read_file(file()), write_preferences(previous));
}

TEST_F(Configure, UnwritableFolderGivesEnregistrementImpossibleAndKeepsThePrevious) {
    const Preferences previous = arm_previous();
    // The shortcuts are switched to F9 before the file is written, so a failed write has to bring
    // F8 back.
    auto try_save = [&](const char* what) {
        auto a = configure(Json{{"shortcuts", true}, {"ptt", "F9"}});
        EXPECT_FALSE(a.ok) << what;
        EXPECT_EQ(a.text, "Enregistrement impossible") << what;
        EXPECT_EQ(stored(), previous) << what;
        EXPECT_EQ(reported(), preferences_json(previous)) << what;
        EXPECT_EQ(shortcuts.held(), testing::combinations_of(previous)) << what;  // F8 again, not F9
    };

    // A read-only folder stops anybody but root (on Linux; Windows keeps
    // letting files in): tried where a file cannot be made in it.
    std::filesystem::permissions(config, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // The probe finds out whether the folder really refuses new files; where it does not, this
    // part is skipped because the save would succeed.
    if (!std::ofstream(config / "probe")) try_save("read-only folder");
    std::filesystem::remove(config / "probe");
    // Write access has to return before the steps below can remove and create entries in this
    // folder.
    std::filesystem::permissions(config, std::filesystem::perms::owner_all);

    // The file's place taken by a folder with something in it.
    std::filesystem::remove(file());
    // The stored file is gone from here on, yet the page still gets the earlier record: the
    // command answers from memory and not from the disk.
    std::filesystem::create_directories(file() / "inside");
    try_save("folder in the file's place");
    std::filesystem::remove_all(file());

    // The configuration folder's place taken by a plain file.
    std::filesystem::remove_all(config);
    write_file(config, "not a folder");
    try_save("file in the folder's place");
}

TEST_F(Configure, UnresolvableFolderIsRepertoireIndisponible) {
    app.set_config_dir({});
    auto a = configure(Json{{"shortcuts", true}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Répertoire indisponible");
    EXPECT_EQ(stored(), Preferences{});
    // The folder is resolved before any shortcut is touched, so there is nothing to undo.
    EXPECT_TRUE(shortcuts.log().empty());
}

TEST_F(Configure, RecordsOutsideTheStrictFormAreArgumentErrors) {
    // Raw text again, since the last case repeats a key. An unknown key or a null switch makes the
    // whole argument invalid, although the outer object is well formed.
    const std::string cases[] = {
        "{}",
        R"({"preferences":null})",
        R"({"preferences":"{}"})",
        R"({"preferences":{"theme":"dark"}})",
        R"({"preferences":{"presence":null}})",
        R"({"preferences":{"shortcuts":true,"shortcuts":false}})",
    };
    for (const auto& text : cases) {
        auto a = app.invoke("main", "desktop_configure", text);
        EXPECT_FALSE(a.ok) << text;
        // Looks only for the name of the argument, as a missing and an invalid one are worded
        // differently.
        EXPECT_NE(a.text.find("preferences"), std::string::npos) << text << ": " << a.text;
    }
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_TRUE(shortcuts.log().empty());
}

// The body itself, past the permission layer: arguments are read before the
// guard, and the guard runs before any work.
TEST_F(Configure, ArgumentsFirstThenTheGuardThenTheWork) {
    auto body = find_command("desktop_configure");
    ASSERT_TRUE(body.has_value());
    auto run = [&](std::shared_ptr<platform::testing::MemoryWindow> window, std::string args_text) {
        auto parsed = parse_json_args(args_text);
        platform::Invocation inv{app, window, "desktop_configure", parsed->value, parsed->tainted,
                                 window->document().url};
        // The coroutine refers to the invocation and the body by reference, so both have to
        // outlive it; waiting for the future below ensures that.
        auto call = [&]() -> Task<std::optional<platform::CommandResult>> { co_return co_await (*body)(inv); };
        auto future = asio::co_spawn(app.runtime().executor(), call(), asio::use_future);
        // Giving up by returning would destroy objects a coroutine still running refers to, so a
        // hang ends the whole test program instead.
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) std::abort();
        return *future.get();
    };
    auto stranger = std::make_shared<platform::testing::MemoryWindow>(app, "main", "https://example.com/");
    // This caller is wrong as well, yet the error speaks of the argument: that is the proof that
    // arguments are read first.
    auto r = run(stranger, "{}");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("preferences"), std::string::npos) << r.error();

    // With a good argument the guard has its say, and neither a shortcut nor a file shows any
    // trace of the call.
    r = run(stranger, args(Json{{"shortcuts", true}}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Commande réservée à l’application Brivane.");
    EXPECT_TRUE(shortcuts.log().empty());
    EXPECT_FALSE(std::filesystem::exists(file()));

    // The reverse of the stranger: the service address is right and the label is wrong. Both have
    // to fit.
    auto overlay = std::make_shared<platform::testing::MemoryWindow>(app, "overlay", testing::service_url());
    r = run(overlay, args(Json{{"shortcuts", true}}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Commande réservée à l’application Brivane.");
}

// Overlapping calls must leave the shortcuts, the file and the record of the
// same call.
TEST_F(Configure, OverlappingCallsLeaveOneCallsRecordEverywhere) {
    constexpr int calls = 8;
    std::vector<Preferences> records(calls);
    // Each record has a ptt of its own, F1 to F8, so a mixture of two calls would show up in the
    // comparison at the end.
    for (int i = 0; i < calls; ++i) {
        records[i].shortcuts = true;
        records[i].ptt = "F" + std::to_string(i + 1);
        records[i].presence = i % 2 == 0;
    }
    std::vector<std::thread> threads;
    // Each thread writes its own int. A vector of bool packs several flags into one byte, and
    // writing them from different threads would be a data race.
    std::vector<int> ok(calls, 0);
    for (int i = 0; i < calls; ++i)
        threads.emplace_back([&, i] { ok[i] = configure(preferences_json(records[i])).ok; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), calls);

    // Which call finishes last is left to chance. The test asks only that the file and the
    // shortcuts belong to the same record as the memory.
    const Preferences last = stored();
    EXPECT_EQ(read_file(file()), write_preferences(last));
    EXPECT_EQ(shortcuts.held(), testing::combinations_of(last));
}

}  // namespace
}  // namespace brivane::app
