// The caller guard, the permission layer and the bridge's preparation order,
// driven as a page would through the in-memory shell.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/manifest.h"
#include "app/state.h"
#include "brivane/build_settings.h"
#include "platform/testing/memory_shell.h"

using namespace brivane;
using platform::testing::MemoryApp;

namespace {

// A call from a page passes several checks in turn, and these tests pin down each one and the
// order between them: the command's name, the permission the manifest grants to a window label and
// page, the arguments, then the guard inside the command. Most tests drive the whole path through
// MemoryApp's invoke, while a few call check_caller, is_granted or arg directly to isolate one
// layer. The last part replaces one command with a probe, to show that a call is tied to the
// document that made it and not just to its window.
const std::string host(settings::service_host);
const std::string refused = "Commande réservée à l’application Brivane.";

// Uses the real manifest and command table, so the grants under test are the program's own. The
// state is registered before a test can invoke a command.
struct Fixture : ::testing::Test {
    MemoryApp app{app::app_manifest(), app::find_command};
    Fixture() { app.manage(std::make_shared<app::NativeState>(app::Preferences{})); }
};

}  // namespace

TEST_F(Fixture, GuardJudgesLabelSchemeHostAndPort) {
    struct Case {
        std::string label, url;
        bool accepted;
    } cases[] = {
        {"main", "https://" + host + "/", true},
        {"main", "https://" + host + "/salon/42?x=1#y", true},
        {"main", "https://www." + host + "/", true},
        {"main", "https://" + host + ":443/", true},
        {"main", "https://user:pw@" + host + "/", true},
        {"main", "https://" + std::string(settings::service_host).substr(0, 3) + "/", false},
        {"main", "https://WWW." + host + "/", true},
        {"main", "http://" + host + "/", false},
        {"main", "https://" + host + ":8443/", false},
        {"main", "https://accounts." + host + "/", false},
        {"main", "https://" + host + ".example.com/", false},
        {"main", "https://www.www." + host + "/", false},
        {"main", "https://github.com/", false},
        {"main", "about:blank", false},
        {"main", "brivane://localhost/index.html", false},
        {"overlay", "https://" + host + "/", false},
        {"auth-0f8fad5b-d9cb-469f-a165-70867728950e", "https://" + host + "/", false},
        {"Main", "https://" + host + "/", false},
    };
    // Each case runs through both forms of the guard, the one given a label and an address and the
    // one given a window, so that the two cannot drift apart.
    for (const auto& c : cases) {
        auto r = app::check_caller(c.label, c.url);
        EXPECT_EQ(r.ok(), c.accepted) << c.label << " " << c.url;
        if (!r.ok()) {
            // One text serves for each refusal, so a page cannot tell whether its label or its
            // address was at fault.
            EXPECT_EQ(r.error(), refused);
        }
        // The guard on a window as it is now judges its committed address.
        auto w = app.add_window(c.label, c.url);
        EXPECT_EQ(app.run_task(app::check_caller(*w)).ok(), c.accepted) << c.label << " " << c.url;
        // The next case usually takes the label "main" again, so the window has to go first.
        app.remove_window(c.label);
    }
    auto w = app.add_window("main", "https://" + host + "/");
    // An address that cannot be read is a refusal with its own text, not an empty address to be
    // judged.
    w->make_address_unreadable();
    auto r = app.run_task(app::check_caller(*w));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Origine indisponible");
}

TEST_F(Fixture, PermissionLayerResolvesLabelAndPage) {
    struct Case {
        std::string label, url, command;
        bool granted;
    } cases[] = {
        {"main", "https://" + host + "/", "desktop_info", true},
        {"main", "https://www." + host + "/x", "desktop_scan", true},
        {"main", "brivane://localhost/index.html", "desktop_info", true},       // local page
        {"main", "http://" + host + "/", "desktop_info", false},
        {"main", "https://" + host + ":8443/", "desktop_info", false},
        {"main", "https://accounts." + host + "/", "desktop_info", false},
        {"main", "https://" + host + ".evil.test/", "desktop_info", false},
        {"main", "https://" + host + "@evil.test/", "desktop_info", false},
        {"main", "https://" + host + "/", "desktop_overlay_action", false},   // the call window's only
        {"overlay", "brivane://localhost/overlay.html", "desktop_overlay_action", true},
        {"overlay", "brivane://localhost/overlay.html", "desktop_overlay_state", false},
        {"overlay", "https://" + host + "/", "desktop_overlay_action", false},  // local pages only
        {"auth-1", "https://" + host + "/", "desktop_info", false},
        {"auth-1", "brivane://localhost/index.html", "desktop_info", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::is_granted(app::app_manifest(), platform::allow_permission(c.command), c.label, c.url),
                  c.granted)
            << c.label << " " << c.url << " " << c.command;
    }
}

// The counts are exact on purpose: adding a command or a grant fails here until the test is
// changed along with the manifest.
TEST(Manifest, CommandsPermissionsAndGrants) {
    const auto& m = app::app_manifest();
    EXPECT_EQ(m.identity.identifier, "lol.brivane.app");
    EXPECT_EQ(m.identity.version, "0.1.1");
    ASSERT_EQ(m.commands.size(), 14u);
    for (const auto& c : m.commands) {
        // Both permissions must exist for a command even where no capability uses them, since a
        // grant may only name a known permission.
        EXPECT_TRUE(m.has_permission(platform::allow_permission(c))) << c;
        EXPECT_TRUE(m.has_permission(platform::deny_permission(c))) << c;
    }
    // The permission's name is the command's with hyphens for underscores, behind an "allow-"
    // prefix.
    EXPECT_EQ(platform::allow_permission("desktop_relay_start"), "allow-desktop-relay-start");
    ASSERT_EQ(m.capabilities.size(), 2u);
    // The main window: its thirteen commands and the opener's.
    EXPECT_EQ(m.capabilities[0].permissions.size(), 14u);
    EXPECT_EQ(m.capabilities[0].permissions.back(), "allow-shell-open-link");
    // rfind with position 0 can match only at the start, so this reads "does not begin with
    // deny-".
    for (const auto& cap : m.capabilities)
        for (const auto& p : cap.permissions) EXPECT_NE(p.rfind("deny-", 0), 0u) << p;
}

// The only command declared is desktop_info, so allow-desktop-nope names nothing. The whole
// manifest is refused at parsing, and a misspelt grant cannot slip by as one that never matches.
TEST(Manifest, RefusesGrantsOfUnknownPermissions) {
    auto m = platform::parse_manifest(R"({"identity":{"productName":"a","version":"1","identifier":"x",
        "packageName":"p","description":"d","icons":[]},"commands":["desktop_info"],"shellPermissions":[],
        "capabilities":[{"identifier":"c","windows":["main"],"local":true,"remote":[],
        "permissions":["allow-desktop-nope"]}]})");
    EXPECT_FALSE(m.ok());
}

// The answer is compared as text, so key order and spacing count too. BRIVANE_TEST_PLATFORM is a
// string literal that the compiler joins to its neighbours, and the version has to agree with the
// manifest's.
TEST_F(Fixture, DesktopInfoAnswersTheFixedObject) {
    app.add_window("main", "https://" + host + "/");
    auto a = app.invoke("main", "desktop_info");
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text,
              R"({"arch":"x86_64","capabilities":{"globalShortcuts":true,"notifications":true,"overlay":true,)"
              R"("processes":true,"relay":true,"vr":true},"platform":")" BRIVANE_TEST_PLATFORM
              R"(","protocol":1,"version":"0.1.1"})");
}

TEST_F(Fixture, RefusalsComeBeforeAnyCommandCode) {
    app.add_window("main", "https://" + host + "/");
    app.add_window("overlay", "brivane://localhost/overlay.html");
    app.add_window("local", "brivane://localhost/index.html");

    // Names are matched with their case, and an unknown one is reported as such even to the main
    // page. A call from a frame is refused although its window and address would pass. Arguments
    // must be a JSON object: "[1]" is valid JSON and still fails, with the same text as a
    // truncated object.
    struct Case {
        std::string label, command, args;
        bool top_level;
        std::string error;
    } cases[] = {
        {"main", "desktop_nope", "{}", true, "Commande introuvable : desktop_nope"},
        {"main", "DESKTOP_INFO", "{}", true, "Commande introuvable : DESKTOP_INFO"},
        {"main", "desktop_info", "{}", false, refused},  // from a frame
        {"overlay", "desktop_info", "{}", true, refused},
        {"local", "desktop_info", "{}", true, refused},
        {"main", "desktop_info", "[1]", true, "Arguments invalides pour la commande desktop_info."},
        {"main", "desktop_info", "{\"a\":", true, "Arguments invalides pour la commande desktop_info."},
    };
    for (const auto& c : cases) {
        auto a = app.invoke(c.label, c.command, c.args, c.top_level);
        EXPECT_FALSE(a.ok) << c.label << " " << c.command;
        EXPECT_EQ(a.text, c.error) << c.label << " " << c.command;
    }
    // Without a window there is no label to judge, so this has a text of its own instead of the
    // usual refusal.
    auto a = app.invoke_from_windowless_view("desktop_info");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Cette vue n’appartient à aucune fenêtre.");
}

TEST_F(Fixture, ArgumentsAreReadBeforeTheGuard) {
    // A main window on a local page passes the permission layer but not the
    // guard; a command's argument error still comes first.
    app.add_window("main", "brivane://localhost/index.html");
    auto missing_call = app.invoke("main", "desktop_configure", "{}");
    EXPECT_FALSE(missing_call.ok);
    EXPECT_EQ(missing_call.text, "Argument « preferences » manquant pour la commande desktop_configure.");
    // The same window and page as above, but this command has no argument to miss, so the call
    // gets as far as the guard.
    EXPECT_EQ(app.invoke("main", "desktop_info").text, refused);
    // Built by hand, so that arg can be tried on values without running the command named in its
    // messages.
    platform::Invocation inv{app, app.get_window("main"), "desktop_overlay", Json::object(), {}};
    auto missing = platform::arg<bool>(inv, "enabled");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Argument « enabled » manquant pour la commande desktop_overlay.");
    // Nothing is converted to fit: "yes" is no boolean, 70000 is above the 65535 a uint16_t holds,
    // -1 must not wrap round to 4294967295, and null is no string.
    inv.args = {{"enabled", "yes"}, {"port", 70000}, {"token", nullptr}, {"n", -1}};
    EXPECT_EQ(platform::arg<bool>(inv, "enabled").error(),
              "Argument « enabled » invalide pour la commande desktop_overlay.");
    EXPECT_FALSE(platform::arg<uint16_t>(inv, "port").ok());
    EXPECT_FALSE(platform::arg<uint32_t>(inv, "n").ok());
    EXPECT_FALSE(platform::arg<std::string>(inv, "token").ok());
    // The same null that fails as a plain string is an empty value, not an error, once the type is
    // optional.
    auto token = platform::arg<std::optional<std::string>>(inv, "token");
    ASSERT_TRUE(token.ok());
    EXPECT_FALSE(token->has_value());
}

TEST_F(Fixture, DuplicatedKeysSpoilOnlyTheirMember) {
    // A repeated key does not fail the parse. The mark goes on the top-level member that contains
    // it: the double "x" taints "a", the double "c" taints "c" itself, and "b" stays readable.
    auto parsed = parse_json_args(R"({"a":{"x":1,"x":2},"b":true,"c":1,"c":2})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->tainted, (std::set<std::string>{"a", "c"}));
    // A null window is enough here, since reading an argument needs only the values and the
    // tainted names.
    platform::Invocation inv{app, nullptr, "desktop_configure", parsed->value, parsed->tainted};
    EXPECT_FALSE(platform::arg<Json>(inv, "a").ok());
    EXPECT_TRUE(platform::arg<bool>(inv, "b").ok());
    EXPECT_FALSE(platform::arg<uint32_t>(inv, "c").ok());
}

TEST_F(Fixture, PageEventsGoToTheMainPageOnly) {
    // No main window exists yet, so this event has nowhere to go. It must neither fail nor be kept
    // for later, which the count of one below confirms.
    app::dispatch_page_event(app, "brivane:native-shortcut", Json{{"action", "ptt"}, {"pressed", true}});
    auto main = app.add_window("main", "https://" + host + "/");
    auto other = app.add_window("overlay", "brivane://localhost/overlay.html");
    main->fail_evaluations(true);  // a failing page is ignored
    app::dispatch_page_event(app, "brivane:native-shortcut", Json{{"pressed", true}, {"action", "ptt"}});
    // The script may reach the page after dispatch_page_event has returned, hence the wait before
    // counting.
    ASSERT_TRUE(app.wait_until([&] { return !main->evaluated().empty(); }));
    ASSERT_EQ(main->evaluated().size(), 1u);
    // The event was built with "pressed" first and comes out with "action" first: the members are
    // written in sorted order.
    EXPECT_EQ(main->evaluated()[0],
              "window.dispatchEvent(new CustomEvent('brivane:native-shortcut',"
              "{detail:{\"action\":\"ptt\",\"pressed\":true}}))");
    EXPECT_TRUE(other->evaluated().empty());
}

namespace {

// The program's commands, and one more that tells which document it was
// handed and asks its window something, as the window-bound commands do.
std::optional<platform::CommandBody> with_probe(std::string_view name) {
    // The probe takes over an existing name because the manifest has to grant it to the main
    // window before a call gets this far. Other names fall through to the program's own table.
    if (name == "desktop_overlay")
        return platform::CommandBody([](platform::Invocation& inv) -> Task<platform::CommandResult> {
            // The guard comes before the first use of the window, so a refused caller learns
            // nothing about it.
            if (auto ok = app::check_caller(inv); !ok) co_return std::move(ok).take_error();
            auto visible = co_await inv.window->is_visible();
            if (!visible) co_return std::move(visible).take_error();
            // Returning the address handed over with the call lets the test see which document it
            // was attributed to.
            co_return Json{{"document", inv.document_url}, {"visible", *visible}};
        });
    return app::find_command(name);
}

// A separate fixture, because the command lookup is fixed when MemoryApp is constructed.
struct Probe : ::testing::Test {
    MemoryApp app{app::app_manifest(), with_probe};
    Probe() { app.manage(std::make_shared<app::NativeState>(app::Preferences{})); }
};

}  // namespace

// A call is judged by the document that made it: its committed address, and
// only while it is still the window's document with no load on its way in.
TEST_F(Probe, CallsAreBoundToTheDocumentThatMadeThem) {
    const std::string service = "https://" + host + "/salon";
    const std::string sign_in = "https://accounts." + host + "/login";
    auto main = app.add_window("main", sign_in);
    // Taken before the load starts, so the test can go on calling as this document after the
    // window has moved on.
    const auto signing_page = main->document();

    // The sign-in page sends the window to the service; until the new page
    // commits, the old one still runs and still calls.
    main->begin_load(service);
    EXPECT_EQ(app.invoke_from("main", signing_page, "desktop_overlay", R"({"enabled":true})").text, refused);
    main->commit_load();
    // The window's own address is now the service's and would pass the guard. The call is refused
    // because it comes from the document that was replaced.
    EXPECT_EQ(app.invoke_from("main", signing_page, "desktop_overlay", R"({"enabled":true})").text, refused);

    // The service page that replaced it is heard, with its own address.
    auto a = app.invoke("main", "desktop_overlay", R"({"enabled":true})");
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.json()["document"], service);

    // A service page on its way out is not heard either, even for a page of
    // the same origin.
    const auto leaving = main->document();
    main->begin_load("https://" + host + "/next");
    EXPECT_EQ(app.invoke_from("main", leaving, "desktop_info").text, refused);
    main->commit_load();
    EXPECT_EQ(app.invoke_from("main", leaving, "desktop_info").text, refused);
    // The refusals belonged to the old document: the same window is heard again through its new
    // page.
    EXPECT_TRUE(app.invoke("main", "desktop_info").ok);
}
