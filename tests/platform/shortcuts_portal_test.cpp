// The portal service against a stand-in portal on a private session bus,
// armed through apply_shortcuts as the app does, with the main page's events
// read off an in-memory main window.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/manifest.h"
#include "app/shortcuts.h"
#include "brivane/build_settings.h"
#include "platform/shortcuts/shortcut_service.h"
#include "platform/testing/memory_shell.h"
#include "shortcuts_main_loop.h"

namespace brivane::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* portal = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";

// Starts argv with its standard output on out_fd and returns the child's pid, or -1 if fork
// failed. With an empty bus the child inherits the session bus address; otherwise it sees only the
// one given. quiet discards its standard error.
pid_t spawn(std::vector<std::string> argv, const std::string& bus, int out_fd, bool quiet = false) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // nothing left behind by a crashed test
        if (!bus.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        ::dup2(out_fd, 1);
        if (quiet) ::dup2(::open("/dev/null", O_WRONLY), 2);
        // execvp wants writable char pointers ending in a null one. They point into argv, which is
        // this function's own copy and lives until the exec.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// The guard matters: kill with 0 signals the whole process group, and with -1 every process it may
// reach. Waiting reaps the child, so on return it has really exited.
void end(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// A bus daemon of the test's own, and on it (when asked) the stand-in portal.
class PrivateBus {
public:
    // Throws nothing: each failure returns early and leaves address_ empty or conn_ null, so
    // callers check address() or portal_up(). Empty parameters give a bus without a portal.
    explicit PrivateBus(const std::string& portal_parameters) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        // The daemon prints its address on descriptor 1, which spawn has made the pipe. --nofork
        // keeps it in the process whose pid is stored, so end can stop it.
        daemon_ = spawn({"dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=1"}, "", fds[1], true);
        ::close(fds[1]);
        // The parent's write end is closed by now, so a daemon that dies without printing gives
        // end of file and the loop stops instead of blocking.
        std::string line;
        char c;
        while (line.size() < 4096 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(fds[0]);
        if (line.empty()) return;
        address_ = line;
        // The message bus flag makes the connection register with the daemon and get a unique
        // name, which spoof needs to tell itself apart.
        conn_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!conn_ || portal_parameters.empty()) return;
        int devnull = ::open("/dev/null", O_WRONLY);
        mock_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", PORTAL_STANDIN, "-p", portal_parameters},
                      address_, devnull);
        ::close(devnull);
        // Bounded: ten seconds for the stand-in to take the portal's name.
        for (int i = 0; i < 200 && !portal_up(); ++i) std::this_thread::sleep_for(50ms);
    }
    ~PrivateBus() {
        end(mock_);
        if (conn_) g_object_unref(conn_);
        end(daemon_);
    }
    const std::string& address() const { return address_; }
    bool portal_up() const {
        GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", portal));
        if (!r) return false;
        gboolean has = FALSE;
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
        return has;
    }

    // The stand-in's record of calls to one method, each call's arguments.
    std::vector<GVariant*> calls(const std::string& method) const {
        // The caller owns one reference to each returned value and must unref it. An empty list
        // can also mean that the call failed.
        std::vector<GVariant*> out;
        GVariant* r = call(portal, portal_path, "org.freedesktop.DBus.Mock", "GetCalls", nullptr);
        if (!r) return out;
        GVariantIter* iter = nullptr;
        g_variant_get(r, "(a(tsav))", &iter);
        const gchar* name = nullptr;
        GVariantIter* args = nullptr;
        guint64 when = 0;
        // name is borrowed from the reply, while args is a new iterator each time round, so it is
        // freed on each pass whether or not the method matched.
        while (g_variant_iter_next(iter, "(t&sav)", &when, &name, &args)) {
            if (method == name) {
                GVariantBuilder b;
                // The arguments are repacked in an array of their own.
                g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
                GVariant* v = nullptr;
                while (g_variant_iter_next(args, "v", &v)) g_variant_builder_add(&b, "v", v), g_variant_unref(v);
                // A built variant starts with a floating reference; sinking it gives the list a
                // full one to hand over.
                out.push_back(g_variant_ref_sink(g_variant_builder_end(&b)));
            }
            g_variant_iter_free(args);
        }
        g_variant_iter_free(iter);
        g_variant_unref(r);
        return out;
    }
    // The session of the latest binding, and the triggers it asked for.
    std::pair<std::string, std::vector<std::string>> last_binding() const {
        // BindShortcuts has the session as argument 0 and the list of shortcuts as argument 1.
        // Each sits boxed in a variant, so it takes one step to fetch the box and another to open
        // it.
        auto binds = calls("BindShortcuts");
        std::pair<std::string, std::vector<std::string>> out;
        if (binds.empty()) return out;
        GVariant* session = g_variant_get_child_value(binds.back(), 0);
        GVariant* session_path = g_variant_get_variant(session);
        out.first = g_variant_get_string(session_path, nullptr);
        GVariant* list_v = g_variant_get_child_value(binds.back(), 1);
        GVariant* list = g_variant_get_variant(list_v);
        GVariantIter iter;
        g_variant_iter_init(&iter, list);
        const gchar* id = nullptr;
        GVariant* props = nullptr;
        // id is borrowed from the list, but props is a new reference each round, hence the unref
        // below.
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
            // Stays empty when no trigger was asked for, which would show as "shortcut-1=".
            const gchar* trigger = "";
            g_variant_lookup(props, "preferred_trigger", "&s", &trigger);
            out.second.push_back(std::string(id) + "=" + trigger);
            g_variant_unref(props);
        }
        // out holds copies of the strings, so the variants they came from can go.
        for (GVariant* v : {session, session_path, list_v, list}) g_variant_unref(v);
        for (GVariant* b : binds) g_variant_unref(b);
        return out;
    }
    // Makes the stand-in send Activated or Deactivated.
    void emit(const char* signal, const std::string& session, const char* id) const {
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&args, "v", g_variant_new_object_path(session.c_str()));
        g_variant_builder_add(&args, "v", g_variant_new_string(id));
        g_variant_builder_add(&args, "v", g_variant_new_uint64(0));
        // A null builder for a{sv} makes an empty dictionary.
        g_variant_builder_add(&args, "v", g_variant_new("a{sv}", nullptr));
        GVariant* r = call(portal, portal_path, "org.freedesktop.DBus.Mock", "EmitSignal",
                           g_variant_new("(sssav)", "org.freedesktop.portal.GlobalShortcuts", signal, "osta{sv}", &args));
        if (r) g_variant_unref(r);
    }
    // The portal ends a session, as on a restart of its own.
    void emit_closed(const std::string& session) const {
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&args, "v", g_variant_new("a{sv}", nullptr));
        // Addressed to the session's own object path, since Closed is a signal of the session and
        // not of the portal object.
        GVariant* r = call(portal, session.c_str(), "org.freedesktop.DBus.Mock", "EmitSignal",
                           g_variant_new("(sssav)", "org.freedesktop.portal.Session", "Closed", "a{sv}", &args));
        if (r) g_variant_unref(r);
    }
    void stop_portal() {
        // Leaves -1 behind, so the destructor does not signal a pid that is already reaped and may
        // belong to another process.
        end(std::exchange(mock_, -1));
    }
    // The same signal from a client that is not the portal, sent straight
    // to every other connection on the bus.
    void spoof(const char* signal, const std::string& session, const char* id) const {
        GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr);
        if (!r) return;
        GVariantIter* iter = nullptr;
        g_variant_get(r, "(as)", &iter);
        const gchar* name = nullptr;
        while (g_variant_iter_next(iter, "&s", &name)) {
            // Unique names start with ":". Well-known names are skipped because their owner is
            // already reached by its unique one, and this connection leaves itself out.
            if (name[0] != ':' || std::string(name) == g_dbus_connection_get_unique_name(conn_)) continue;
            // Path, interface, signal and arguments are those of the real one; only the sender
            // differs, so only a check of the sender can reject it.
            g_dbus_connection_emit_signal(conn_, name, portal_path, "org.freedesktop.portal.GlobalShortcuts", signal,
                                          g_variant_new("(osta{sv})", session.c_str(), id, guint64(0), nullptr),
                                          nullptr);
        }
        g_variant_iter_free(iter);
        g_variant_unref(r);
        // Emitting only queues the message; the flush puts it on the wire before the test goes on.
        g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
    }

private:
    // Returns a reference the caller must unref, or null on no connection, a D-Bus error or no
    // reply within ten seconds. The error itself is dropped.
    GVariant* call(const char* dest, const char* path, const char* iface, const char* method, GVariant* params) const {
        if (!conn_) return nullptr;
        return g_dbus_connection_call_sync(conn_, dest, path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                           10000, nullptr, nullptr);
    }

    pid_t daemon_ = -1;
    pid_t mock_ = -1;
    std::string address_;
    GDBusConnection* conn_ = nullptr;
};

// Tests compare this text exactly with what the window was asked to evaluate, so spacing and key
// order count: event("ptt", true) ends in {"action":"ptt","pressed":true}}))
std::string event(const char* action, bool pressed) {
    return std::string("window.dispatchEvent(new CustomEvent('brivane:native-shortcut',{detail:{\"action\":\"") +
           action + "\",\"pressed\":" + (pressed ? "true" : "false") + "}}))";
}

// Preferences with the shortcuts switched on; the tests use a default-made app::Preferences to
// switch them off.
app::Preferences armed() {
    app::Preferences p;
    p.shortcuts = true;
    return p;
}

class PortalShortcuts : public ::testing::Test {
protected:
    // Called by each test rather than from SetUp, as the parameters vary and some tests start
    // twice. The bus comes first because the service connects to its address.
    void start(const std::string& parameters) {
        bus = std::make_unique<PrivateBus>(parameters);
        ASSERT_TRUE(bus->portal_up()) << "the stand-in portal did not start";
        service = make_portal_shortcut_service(loop.runner(), bus->address().c_str());
        ASSERT_TRUE(service);
        // The app gets a plain pointer while the fixture keeps ownership, so a new service must be
        // set here again.
        app.set_shortcuts(service.get());
        main = app.add_window("main", "https://" + std::string(settings::service_host) + "/");
    }
    void TearDown() override {
        // The service is destroyed on the loop's thread, and run waits for it, so it is gone
        // before the bus is stopped. It is null if start failed early.
        if (service) loop.run([this] { service.reset(); });
        app.runtime().shutdown();
    }
    // The page's events once it holds this many (at most five seconds).
    std::vector<std::string> page_events(size_t count) {
        // On timeout it returns what has arrived, so the caller's comparison shows which events
        // were missing.
        for (int i = 0; i < 100 && main->evaluated().size() < count; ++i) std::this_thread::sleep_for(50ms);
        return main->evaluated();
    }

    // Members are destroyed in reverse order, so the loop thread and the bus outlast the service
    // and the app that use them.
    testing::MainLoop loop;
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<ShortcutService> service;
    platform::testing::MemoryApp app{app::app_manifest(), app::find_command};
    std::shared_ptr<platform::testing::MemoryWindow> main;
};

TEST_F(PortalShortcuts, BindsTheThreeAndTurnsActivationsIntoPageEvents) {
    start("{}");
    ASSERT_TRUE(app::apply_shortcuts(app, armed()).ok());
    auto [session, triggers] = bus->last_binding();
    EXPECT_EQ(triggers, (std::vector<std::string>{"shortcut-1=CTRL+SHIFT+space", "shortcut-2=CTRL+SHIFT+m",
                                                  "shortcut-3=CTRL+SHIFT+d"}));
    const auto sessions = bus->calls("CreateSession");
    ASSERT_EQ(sessions.size(), 3u);  // one per registration, each closing the one before
    for (GVariant* v : sessions) g_variant_unref(v);

    // Sent before the real signals: if it were accepted, a mute event would come first and break
    // the sequence below.
    bus->spoof("Activated", session, "shortcut-2");  // not from the portal
    bus->emit("Activated", session, "shortcut-1");
    bus->emit("Activated", session, "shortcut-1");  // still held: no second press
    bus->emit("Deactivated", session, "shortcut-1");
    bus->emit("Activated", session, "shortcut-2");
    bus->emit("Deactivated", session, "shortcut-2");  // mute ignores its release
    bus->emit("Activated", session, "shortcut-3");
    // Six real signals make four events: the repeated press of shortcut-1 and the release of
    // shortcut-2 add none.
    EXPECT_EQ(page_events(4), (std::vector<std::string>{event("ptt", true), event("ptt", false), event("mute", true),
                                                        event("deafen", true)}));

    // Switched off: the session is closed and its signals mean nothing.
    ASSERT_TRUE(app::apply_shortcuts(app, app::Preferences{}).ok());
    bus->emit("Activated", session, "shortcut-1");
    // There is no event to wait for, so a wrong one gets 200 ms to show up.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(main->evaluated().size(), 4u);
}

TEST_F(PortalShortcuts, UnregisteringEndsAHeldPushToTalk) {
    start("{}");
    ASSERT_TRUE(app::apply_shortcuts(app, armed()).ok());
    bus->emit("Activated", bus->last_binding().first, "shortcut-1");
    ASSERT_EQ(page_events(1).size(), 1u);
    ASSERT_TRUE(app::apply_shortcuts(app, app::Preferences{}).ok());
    // No Deactivated was sent, so the second event can only come from the unregistering.
    EXPECT_EQ(page_events(2), (std::vector<std::string>{event("ptt", true), event("ptt", false)}));
}

// Each registration moves what is bound to a new session: a press held in
// the old one ends, and the new one starts with nothing down.
TEST_F(PortalShortcuts, ARegistrationWhileHeldEndsThePressOfTheOldSession) {
    start("{}");
    std::vector<std::string> heard;
    // Handlers do not run on the test's thread, so heard is read and written under the lock.
    std::mutex m;
    auto recorder = [&](std::string name) {
        return [&, name](KeyState s) {
            std::lock_guard lock(m);
            heard.push_back(name + (s == KeyState::Pressed ? "+" : "-"));
        };
    };
    // Gives up silently after the limit; the comparison at the end reports what is missing.
    auto wait_for = [&](size_t n) {  // at most five seconds
        for (int i = 0; i < 100; ++i) {
            {
                std::lock_guard lock(m);
                if (heard.size() >= n) return;
            }
            std::this_thread::sleep_for(50ms);
        }
    };
    ASSERT_TRUE(service->register_shortcut(*parse_accelerator("Control+Shift+Space"), recorder("ptt")).ok());
    bus->emit("Activated", bus->last_binding().first, "shortcut-1");
    wait_for(1);
    ASSERT_TRUE(service->register_shortcut(*parse_accelerator("Control+Shift+KeyM"), recorder("mute")).ok());
    // The "ptt-" awaited here comes from the second registration, as no Deactivated was sent.
    wait_for(2);
    // The session is looked up again because registering replaced it; the first shortcut keeps its
    // id in the new one.
    bus->emit("Activated", bus->last_binding().first, "shortcut-1");
    wait_for(3);
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(m);
    EXPECT_EQ(heard, (std::vector<std::string>{"ptt+", "ptt-", "ptt+"}));
}

// Push-to-talk never sticks down: the portal closing the session, or going
// away, ends a held press, and nothing stays armed.
TEST_F(PortalShortcuts, APortalThatGoesAwayEndsAHeldPushToTalk) {
    for (const char* how : {"session closed", "portal gone"}) {
        SCOPED_TRACE(how);
        start("{}");
        ASSERT_TRUE(app::apply_shortcuts(app, armed()).ok());
        // Read while the portal still runs: its record of calls cannot be asked for once it is
        // stopped.
        const std::string session = bus->last_binding().first;
        bus->emit("Activated", session, "shortcut-1");
        ASSERT_EQ(page_events(1).size(), 1u);
        if (std::string(how) == "session closed")
            bus->emit_closed(session);
        else
            bus->stop_portal();
        EXPECT_EQ(page_events(2), (std::vector<std::string>{event("ptt", true), event("ptt", false)}));
        // The next round's start replaces the bus and adds "main" again, so the old service and
        // window must go first.
        loop.run([this] { service.reset(); });
        app.remove_window("main");
    }
}

TEST_F(PortalShortcuts, ARefusedBindingIsTakenAndLeavesNothingArmed) {
    for (const char* how : {"answer", "leaving_out"}) {
        SCOPED_TRACE(how);
        // The raw string stops inside the open quote of the last value, giving for example
        // {"refuse": ["CTRL+SHIFT+d"], "refuse_by": "answer"}.
        start(std::string(R"({"refuse": ["CTRL+SHIFT+d"], "refuse_by": ")") + how + "\"}");
        auto r = app::apply_shortcuts(app, armed());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Ce raccourci est déjà utilisé par une autre application.");
        // shortcut-1 is not the refused one, so its silence shows that one refusal disarms the
        // others too.
        bus->emit("Activated", bus->last_binding().first, "shortcut-1");
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(main->evaluated().empty());
        loop.run([this] { service.reset(); });
        app.remove_window("main");
    }
}

// The portal gets each combination in the freedesktop shortcut trigger
// syntax: its modifiers in a fixed order, then the key's keysym name.
TEST_F(PortalShortcuts, CombinationsBecomeTriggers) {
    start("{}");
    // Modifiers are given in mixed orders and under aliases: "Super+Alt+Digit1" must come out as
    // ALT+LOGO+1.
    const char* accelerators[] = {"shift+ctrl+space", "Super+Alt+Digit1", "Control+Semicolon", "Alt+F12",
                                  "Ctrl+Enter", "CmdOrCtrl+Shift+ArrowUp", "Meta+Numpad5"};
    for (const char* a : accelerators)
        ASSERT_TRUE(service->register_shortcut(*parse_accelerator(a), [](KeyState) {}).ok()) << a;
    // One binding holds all seven, because each registration binds the earlier shortcuts again
    // along with the new one.
    EXPECT_EQ(bus->last_binding().second,
              (std::vector<std::string>{"shortcut-1=CTRL+SHIFT+space", "shortcut-2=ALT+LOGO+1",
                                        "shortcut-3=CTRL+semicolon", "shortcut-4=ALT+F12", "shortcut-5=CTRL+Return",
                                        "shortcut-6=CTRL+SHIFT+Up", "shortcut-7=LOGO+KP_5"}));
}

TEST(ShortcutBackend, WithoutAnXDisplayThePortalIfItAnswers) {
    testing::MainLoop loop;
    for (bool with_portal : {true, false}) {
        SCOPED_TRACE(with_portal);
        PrivateBus bus(with_portal ? "{}" : "");
        // Tells a bus that failed to start from the case without a portal, which would otherwise
        // look the same.
        ASSERT_FALSE(bus.address().empty());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        ::setenv("DISPLAY", ":65000", 1);  // nobody there
        std::unique_ptr<ShortcutService> service;
        // Unlike make_portal_shortcut_service this takes no bus address, so the environment must
        // be set before it runs.
        loop.run([&] { service = make_shortcut_service(loop.runner()); });
        auto r = service->register_shortcut(*parse_accelerator("Control+Shift+Space"), [](KeyState) {});
        if (with_portal) {
            EXPECT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(bus.last_binding().second, std::vector<std::string>{"shortcut-1=CTRL+SHIFT+space"});
        } else {
            ASSERT_FALSE(r.ok());
            // Even with no backend a service object is returned; the failure shows only when a
            // shortcut is registered.
            EXPECT_EQ(r.error(), "Raccourcis indisponibles");
        }
        // Done on the loop's thread before this round's bus goes out of scope.
        loop.run([&] { service.reset(); });
    }
}

}  // namespace
}  // namespace brivane::platform
