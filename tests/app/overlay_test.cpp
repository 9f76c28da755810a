// The call state, the call window and its buttons, driven as the pages
// would through the in-memory shell.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/manifest.h"
#include "app/overlay.h"
#include "app/state.h"
#include "brivane/build_settings.h"
#include "platform/testing/memory_shell.h"

using namespace brivane;
using platform::testing::MemoryApp;

namespace {

// Both page addresses below are built from this one, so it has to stay above them: constants in
// one file are initialised in the order they are written.
const std::string host(settings::service_host);
const std::string service_page = "https://" + host + "/salon";
const std::string overlay_page = "brivane://localhost/overlay.html";
// Compared byte for byte with the answers, accents included, so a change of wording in the
// commands has to be made here too.
const std::string too_large = "État trop volumineux";
const std::string refused_action = "Action vocale non autorisée";

// Puts n copies end to end, so the result holds n times the bytes of the piece, not n letters: "é"
// takes two bytes in UTF-8, and 121 copies make 242 bytes.
std::string repeat(std::string_view piece, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += piece;
    return s;
}

// A record with all six keys that every limit lets through. Tests change one thing in it, so a
// refusal can only come from that change.
Json base_state() {
    return Json{{"room", "Salon"}, {"ping", 42}, {"muted", false}, {"deafened", false},
                {"speakers", Json::array({"Ana"})}, {"notice", nullptr}};
}

// The order of the members matters: the main window is added to the app, so the app must be
// constructed first. The state is handed over in the constructor body, before a test can invoke a
// command. No call window exists at the start; tests that need one add it or have the command
// build it.
struct Fixture : ::testing::Test {
    MemoryApp app{app::app_manifest(), app::find_command};
    std::shared_ptr<app::NativeState> state = std::make_shared<app::NativeState>(app::Preferences{});
    std::shared_ptr<platform::testing::MemoryWindow> main = app.add_window("main", service_page);
    Fixture() { app.manage(state); }

    // Speaks as the main window, whose current address the guard judges; a test that navigates
    // that window first changes the outcome of the same push.
    MemoryApp::Answer push(const Json& s) {
        return app.invoke("main", "desktop_overlay_state", to_json_text(Json{{"state", s}}));
    }
    MemoryApp::Answer overlay(bool enabled) {
        return app.invoke("main", "desktop_overlay", enabled ? R"({"enabled":true})" : R"({"enabled":false})");
    }
    // Speaks as the call window, so a window labelled "overlay" has to be added before this is
    // used.
    MemoryApp::Answer action(std::string_view which) {
        return app.invoke("overlay", "desktop_overlay_action", to_json_text(Json{{"action", std::string(which)}}));
    }
};

}  // namespace

// Exercises the reader alone, without the size limits, which belong to the push command. What
// counts here is the set of keys and the type of each value.
TEST(OverlayState, StrictReader) {
    auto with = [](std::string key, Json value) {
        Json s = base_state();
        // Assigning adds the key when it is missing. "volume" therefore makes a seventh key, and
        // so does "Room", which lands beside "room" instead of replacing it.
        s[key] = std::move(value);
        return s;
    };
    auto without = [](std::string key) {
        Json s = base_state();
        s.erase(key);
        return s;
    };
    // Only ping and notice may be left out or null. Ping must be a whole number that fits 32
    // unsigned bits: 4294967295 is taken and 4294967296 is refused. An empty room name and an
    // empty speaker list are both valid.
    struct Case {
        const char* what;
        Json state;
        bool accepted;
    } cases[] = {
        {"all six", base_state(), true},
        {"no ping, no notice", Json{{"room", ""}, {"muted", true}, {"deafened", true}, {"speakers", Json::array()}}, true},
        {"ping 0", with("ping", 0), true},
        {"ping 2^32-1", with("ping", 4294967295ull), true},
        {"ping null", with("ping", nullptr), true},
        {"ping 2^32", with("ping", 4294967296ull), false},
        {"ping negative", with("ping", -1), false},
        {"ping fractional", with("ping", 1.5), false},
        {"ping as text", with("ping", "42"), false},
        {"a seventh key", with("volume", 3), false},
        {"a key in another case", with("Room", "x"), false},
        {"no muted", without("muted"), false},
        {"no room", without("room"), false},
        {"no speakers", without("speakers"), false},
        {"muted as number", with("muted", 1), false},
        {"speaker not a text", with("speakers", Json::array({"a", 2})), false},
        {"notice as number", with("notice", 7), false},
        {"not an object", Json::array(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(app::read_overlay_state(c.state).has_value(), c.accepted) << c.what;
}

// The page gets this text as it stands, so the comparison is on exact bytes: keys in a fixed
// order, no spaces, quotes escaped, and markup such as <b> passed through as plain characters.
TEST(OverlayState, WrittenInFieldOrderWithNulls) {
    OverlayState s{"Salon \"A\"", std::nullopt, true, false, {"Ana", "<b>x</b>"}, std::nullopt};
    EXPECT_EQ(app::write_overlay_state(s),
              R"({"room":"Salon \"A\"","ping":null,"muted":true,"deafened":false,"speakers":["Ana","<b>x</b>"],)"
              R"("notice":null})");
    // Zero is a real ping and must not be mistaken for an absent one, which is written as null. An
    // empty speaker list stays [] and does not become null.
    s.ping = 0;
    s.notice = "é";
    s.speakers.clear();
    EXPECT_EQ(app::write_overlay_state(s),
              R"({"room":"Salon \"A\"","ping":0,"muted":true,"deafened":false,"speakers":[],"notice":"é"})");
}

TEST_F(Fixture, PushesWithinTheLimitsAreStoredAndSentToTheCallWindowOnly) {
    app.add_window("overlay", overlay_page);
    const std::string two_byte = "é";
    // Every limited field sits exactly on its cap: 240 bytes for the room, 12 speakers of 240
    // bytes each, 1000 bytes for the notice. Together they still pass, so the 2880 bytes of
    // speaker names meet no smaller total.
    Json at_limits = base_state();
    at_limits["room"] = repeat("r", 240);
    at_limits["speakers"] = Json::array();
    for (int i = 0; i < 12; ++i) at_limits["speakers"].push_back(repeat("s", 240));
    at_limits["notice"] = repeat("n", 1000);
    Json short_letters = base_state();
    // 100 letters of two bytes make 200 bytes, under the 240 allowed.
    short_letters["room"] = repeat(two_byte, 100);

    for (const Json& s : {at_limits, short_letters}) {
        auto a = push(s);
        ASSERT_TRUE(a.ok) << a.text;
        EXPECT_EQ(a.text, "null");
        // Asserted before it is dereferenced below; the record is empty until a first push
        // succeeds.
        auto stored = state->call_state->get();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->room, s["room"].get<std::string>());
        // The list of events grows with each push, so the last entry is the one this push caused.
        // It is matched against the stored record, not the input, which ties what is kept to what
        // is sent.
        auto sent = app.emitted().back();
        EXPECT_EQ(sent.label, "overlay");
        EXPECT_EQ(sent.event, "brivane:overlay");
        EXPECT_EQ(sent.text, app::write_overlay_state(*stored));
    }

    // Absent ping and notice go out as null.
    Json minimal = base_state();
    minimal.erase("ping");
    minimal.erase("notice");
    ASSERT_TRUE(push(minimal).ok);
    EXPECT_EQ(app.emitted().back().text,
              R"({"room":"Salon","ping":null,"muted":false,"deafened":false,"speakers":["Ana"],"notice":null})");
    // The state travels as an event to the call window; no script is run in the main page for it.
    EXPECT_TRUE(main->evaluated().empty());
}

// Each record breaks a single limit, by the smallest step that does so. The refusal covers the
// whole record: nothing is cut down to size and stored.
TEST_F(Fixture, PushesOverALimitAreRefusedWhole) {
    auto over = [](auto change) {
        Json s = base_state();
        change(s);
        return s;
    };
    // The second case shows that bytes are counted and not letters: 121 times "é" is only 121
    // letters but 242 bytes, over the 240 allowed. The others are one past their cap: 241 bytes,
    // 13 speakers, 1001 bytes of notice.
    Json cases[] = {
        over([](Json& s) { s["room"] = repeat("r", 241); }),
        over([](Json& s) { s["room"] = repeat("é", 121); }),
        over([](Json& s) { s["speakers"] = Json::array(); for (int i = 0; i < 13; ++i) s["speakers"].push_back("a"); }),
        over([](Json& s) { s["speakers"] = Json::array({"a", repeat("s", 241)}); }),
        over([](Json& s) { s["notice"] = repeat("n", 1001); }),
    };
    for (const auto& s : cases) {
        auto a = push(s);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.text, too_large);
    }
    EXPECT_FALSE(state->call_state->get());
    EXPECT_TRUE(app.emitted().empty());
}

TEST_F(Fixture, PushArgumentsAndCallerAreChecked) {
    // The arguments are given as raw text because a Json object could not hold the same key twice.
    // A missing argument and an invalid one get different sentences, and a repeated "room" is
    // invalid even though both values are texts.
    struct Case {
        std::string args, error;
    } cases[] = {
        {"{}", "Argument « state » manquant pour la commande desktop_overlay_state."},
        {R"({"state":{"room":"a","muted":true,"deafened":false,"speakers":[],"x":1}})",
         "Argument « state » invalide pour la commande desktop_overlay_state."},
        {R"({"state":{"room":"a","room":"b","muted":true,"deafened":false,"speakers":[]}})",
         "Argument « state » invalide pour la commande desktop_overlay_state."},
    };
    for (const auto& c : cases) EXPECT_EQ(app.invoke("main", "desktop_overlay_state", c.args).text, c.error);

    // The window keeps its label and moves to a subdomain of the service host. That is enough to
    // lose the right to push, and the refused record is not stored.
    main->navigate("https://accounts." + host + "/");
    EXPECT_EQ(push(base_state()).text, "Commande réservée à l’application Brivane.");
    EXPECT_FALSE(state->call_state->get());
}

TEST_F(Fixture, AFailedEmitKeepsTheNewRecord) {
    // Needed for the failure to show: without a call window nothing is emitted, and the push would
    // succeed.
    app.add_window("overlay", overlay_page);
    app.fail_emits(true);
    auto a = push(base_state());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Overlay indisponible");
    // The record is stored before the event is sent, and a failed send does not take it back. The
    // page sees an error while the new state is already in place.
    ASSERT_TRUE(state->call_state->get());
    EXPECT_EQ(state->call_state->get()->room, "Salon");
}

TEST_F(Fixture, TheStateReachesOnlyOurCallWindowPage) {
    // No call window: stored, sent to nobody.
    ASSERT_TRUE(push(base_state()).ok);
    EXPECT_TRUE(app.emitted().empty());

    // A call window taken to another page, or whose address cannot be read,
    // is told nothing; the push still succeeds.
    auto call_window = app.add_window("overlay", "https://evil.test/overlay.html");
    ASSERT_TRUE(push(base_state()).ok);
    call_window->make_address_unreadable();
    ASSERT_TRUE(push(base_state()).ok);
    EXPECT_TRUE(app.emitted().empty());
    EXPECT_TRUE(state->call_state->get());

    // Of the four pushes in this test only the one after this line is sent, hence exactly one
    // event. The label alone does not earn the state; the address is looked at again on each push.
    call_window->navigate(overlay_page);
    ASSERT_TRUE(push(base_state()).ok);
    ASSERT_EQ(app.emitted().size(), 1u);
    EXPECT_EQ(app.emitted()[0].label, "overlay");
}

TEST_F(Fixture, TheCallWindowIsBuiltOnceThenShownAndHidden) {
    // Hiding a window that does not exist is a success and must not build one just to hide it.
    ASSERT_TRUE(overlay(false).ok);
    EXPECT_TRUE(app.created_settings().empty());

    auto first = overlay(true);
    ASSERT_TRUE(first.ok) << first.text;
    ASSERT_EQ(app.created_settings().size(), 1u);
    const auto built = app.created_settings()[0];
    EXPECT_EQ(built.label, "overlay");
    EXPECT_EQ(built.url, overlay_page);
    EXPECT_EQ(built.title, "Brivane · Vocal");
    EXPECT_EQ(built.inner_size.width, 360);
    EXPECT_EQ(built.inner_size.height, 340);
    // Both are optional, so they are asserted before the lines below dereference them.
    ASSERT_TRUE(built.min_inner_size && built.position);
    EXPECT_EQ(built.min_inner_size->width, 280);
    EXPECT_EQ(built.min_inner_size->height, 220);
    EXPECT_EQ(built.position->x, 20);
    EXPECT_EQ(built.position->y, 40);
    EXPECT_TRUE(built.visible && built.resizable && built.decorations && built.always_on_top);
    // The window appears on top without taking the keyboard from whatever the user is doing.
    EXPECT_FALSE(built.skip_taskbar || built.focus);
    EXPECT_EQ(built.share_process_with, "main");
    EXPECT_FALSE(built.accelerated);
    auto window = app.window("overlay");
    EXPECT_FALSE(window->counts().click_through);

    // With the window already there, a request only shows or hides it. The building itself is not
    // counted as a showing, so one further request for each gives 1 and 1, and neither of them
    // takes the focus.
    ASSERT_TRUE(overlay(true).ok);
    ASSERT_TRUE(overlay(false).ok);
    EXPECT_EQ(app.created_settings().size(), 1u);
    EXPECT_EQ(window->counts().shown, 1);
    EXPECT_EQ(window->counts().hidden, 1);
    EXPECT_EQ(window->counts().focused, 0);

    // Closed by the user: the next request builds it again.
    ASSERT_TRUE(app.run_task(window->close()).ok());
    ASSERT_TRUE(overlay(true).ok);
    EXPECT_EQ(app.created_settings().size(), 2u);

    // Two requests at once: the one that loses the build shows the winner's.
    ASSERT_TRUE(app.run_task(app.window("overlay")->close()).ok());
    std::shared_ptr<platform::testing::MemoryWindow> winner;
    // The hook runs after the command has decided to build and just before the building, which
    // puts another window under the same label at the worst moment. The command must then succeed
    // by showing that window, so its count of showings is 1.
    app.before_next_creation([&] { winner = app.add_window("overlay", overlay_page); });
    auto second = overlay(true);
    EXPECT_TRUE(second.ok) << second.text;
    ASSERT_TRUE(winner);
    EXPECT_EQ(winner->counts().shown, 1);
}

TEST_F(Fixture, TheCallWindowCommandsRefuseBeforeActing) {
    EXPECT_EQ(app.invoke("main", "desktop_overlay", R"({"enabled":1})").text,
              "Argument « enabled » invalide pour la commande desktop_overlay.");
    // The reason given here does not reach the page, which gets one fixed sentence.
    app.fail_window_creation("no display");
    EXPECT_EQ(overlay(true).text, "Création de l’overlay impossible");
    // The application's own asset address does not make the main window a valid caller: this
    // command wants the service page, where the fixture starts.
    main->navigate("brivane://localhost/index.html");
    EXPECT_EQ(overlay(true).text, "Commande réservée à l’application Brivane.");
}

// The scheme and host of the address decide together with the label; port, path, query and
// fragment do not matter. The label must match exactly, so a capital or a trailing space is
// refused, and the right page under the label "main" is refused as well.
TEST(CallWindowCaller, LabelAndAssetScheme) {
    struct Case {
        std::string label, url;
        bool accepted;
    } cases[] = {
        {"overlay", "brivane://localhost/overlay.html", true},
        {"overlay", "brivane://localhost:8080/elsewhere?x#y", true},
        {"overlay", "BRIVANE://localhost/overlay.html", true},  // schemes compare in lower case
        {"overlay", "http://brivane.localhost/overlay.html", false},
        {"overlay", "https://brivane.localhost/overlay.html", false},
        {"overlay", "https://" + host + "/", false},
        {"overlay", "https://evil.test/overlay.html", false},
        {"overlay", "about:blank", false},
        {"overlay", "", false},
        {"Overlay", "brivane://localhost/overlay.html", false},
        {"overlay ", "brivane://localhost/overlay.html", false},
        {"main", "brivane://localhost/overlay.html", false},
    };
    for (const auto& c : cases) EXPECT_EQ(app::is_call_window_caller(c.label, c.url), c.accepted) << c.label << " " << c.url;

    // The names of actions are matched exactly, without trimming or folding case.
    for (auto a : {"mute", "deafen", "hangup", "open"}) EXPECT_TRUE(app::is_call_window_action(a)) << a;
    for (auto a : {"Mute", "MUTE", "mute ", " open", "", "hang-up"}) EXPECT_FALSE(app::is_call_window_action(a)) << a;
}

TEST_F(Fixture, ButtonsReachTheMainPage) {
    auto call_window = app.add_window("overlay", overlay_page);
    for (auto which : {"mute", "deafen", "hangup"}) {
        auto a = action(which);
        ASSERT_TRUE(a.ok) << which << ": " << a.text;
        // The action is passed to the page as the detail of a DOM event, raised by a script
        // evaluated in the main window. The whole script is compared, since the page listens for
        // this event name and this shape.
        EXPECT_EQ(main->evaluated().back(),
                  "window.dispatchEvent(new CustomEvent('brivane:call-window-action',{detail:{\"action\":\"" +
                      std::string(which) + "\"}}))");
    }
    EXPECT_EQ(main->evaluated().size(), 3u);

    // "open" is carried out on the window itself and not by the page: the number of scripts stays
    // at 3, while the window is shown, restored and focused once each.
    ASSERT_TRUE(action("open").ok);
    EXPECT_EQ(main->evaluated().size(), 3u);
    EXPECT_EQ(main->counts().shown, 1);
    EXPECT_EQ(main->counts().unminimized, 1);
    EXPECT_EQ(main->counts().focused, 1);
    EXPECT_TRUE(call_window->evaluated().empty());
}

TEST_F(Fixture, ButtonsAreRefusedWithTheirOwnTexts) {
    auto call_window = app.add_window("overlay", overlay_page);
    EXPECT_EQ(action("MUTE").text, refused_action);
    EXPECT_EQ(app.invoke("overlay", "desktop_overlay_action", "{}").text,
              "Argument « action » manquant pour la commande desktop_overlay_action.");
    // The main window may not press the buttons, nor may a page the call
    // window was taken to.
    EXPECT_EQ(app.invoke("main", "desktop_overlay_action", R"({"action":"mute"})").text,
              "Commande réservée à l’application Brivane.");
    call_window->navigate("https://evil.test/");
    EXPECT_EQ(action("mute").text, "Commande réservée à l’application Brivane.");
    call_window->navigate(overlay_page);

    // The guard looks at both ends: the call window that asks and the main page that would
    // receive. While the main window is on the sign-in host even "open" is refused, and the window
    // is not shown.
    main->navigate("https://accounts." + host + "/");
    EXPECT_EQ(action("mute").text, "Commande réservée à l’application Brivane.");
    EXPECT_EQ(action("open").text, "Commande réservée à l’application Brivane.");
    EXPECT_EQ(main->counts().shown, 0);
    // An address that cannot be read is told apart from a wrong one by its own text. Navigating
    // afterwards makes it readable again, which the next steps rely on.
    main->make_address_unreadable();
    EXPECT_EQ(action("mute").text, "Origine indisponible");
    main->navigate(service_page);

    main->fail_evaluations(true);
    EXPECT_EQ(action("hangup").text, "Action impossible");
    // The fixture's shared pointer keeps the window object alive after its removal, so its scripts
    // can still be counted below.
    app.remove_window("main");
    EXPECT_EQ(action("mute").text, "Application indisponible");
    EXPECT_EQ(main->evaluated().size(), 1u);  // only the one that failed
}

TEST_F(Fixture, AButtonReachesOnlyTheDocumentThatPassedTheGuard) {
    auto call_window = app.add_window("overlay", overlay_page);
    // The main window leaves for the sign-in host, or reloads the service
    // page, after the guard looked at it and before the event is raised.
    for (const std::string& next : {"https://accounts." + host + "/", service_page}) {
        // The hook fires between the guard and the script. Going to the same address again counts
        // as a new document too, so comparing addresses would not be enough to pass the second
        // round.
        main->before_next_evaluation([&, next] { main->navigate(next); });
        auto a = action("mute");
        EXPECT_FALSE(a.ok) << next;
        EXPECT_EQ(a.text, "Action impossible") << next;
        EXPECT_TRUE(main->evaluated().empty()) << next;
        // Puts the service page back, so that the next round and the final press start from a main
        // window the guard accepts.
        main->navigate(service_page);
    }
    // With no navigation in between the same path works, and the single script shows that neither
    // of the earlier presses got through late.
    ASSERT_TRUE(action("deafen").ok);
    EXPECT_EQ(main->evaluated().size(), 1u);
}
