// The Win32 shell in the test's process, on the stand-in WebView2 beside
// the test: one application for the whole suite, its main window on the
// service's address. The test plays the pages: it commits documents, adds
// frames and sends the messages each document's bridge would send, and
// reads in the stand-in's record what the shell answered, and to whom.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "common/texts.h"
#include "platform/app_config.h"
#include "platform/win32/shell/shell.h"
#include "standin.h"

using namespace brivane;
using namespace brivane::platform;
using brivane::standin::webview2::calls;

extern const brivane::platform::AssetBundle call_window_assets;

namespace {

constexpr const char* manifest_text = R"({
  "identity": {"productName": "shell-test", "version": "0", "identifier": "lol.brivane.winshelltest",
               "packageName": "h", "description": "h", "icons": []},
  "commands": ["report", "hold"],
  "shellPermissions": ["allow-shell-listen", "allow-shell-unlisten"],
  "capabilities": [{"identifier": "t", "windows": ["main"], "local": false,
                    "remote": ["https://brivane.localhost/*"],
                    "permissions": ["allow-report", "allow-hold", "allow-shell-listen", "allow-shell-unlisten"]}]
})";

// The slash at the end matters twice: page names are appended straight to it, and allowed()
// compares it as a prefix, so a longer host name that merely begins the same way does not match.
const std::string service = "https://brivane.localhost/";
const std::string refused(texts::command_refused);

// Written by the test thread and polled by hold() on the shell's side, hence atomic.
std::atomic<bool> release_hold{false};

Task<CommandResult> report(Invocation& inv) { co_return inv.args; }

// Answers once the test lets it, within 5 s.
Task<CommandResult> hold(Invocation& inv) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // 500 rounds of 10 ms make the 5 s bound. Awaiting the timer instead of sleeping leaves the
    // executor free to handle other calls while this one is held.
    for (int i = 0; i < 500 && !release_hold; ++i) {
        timer.expires_after(std::chrono::milliseconds(10));
        co_await timer.async_wait(asio::use_awaitable);
    }
    co_return inv.args;
}

// Set in config.setup on the shell's thread before the ready promise is fulfilled. Waiting on that
// promise is what makes the plain pointer visible to the test thread.
App* g_app = nullptr;
// Stays at -1 while the application runs. It then takes the exit status, or 99 when run() gives an
// error.
std::atomic<int> g_exit{-1};

bool allowed(const std::string& url) {
    return url.rfind(service, 0) == 0 || url.rfind("https://accounts.brivane.localhost/", 0) == 0;
}

WindowSettings main_settings(App& app) {
    WindowSettings s;
    s.label = "main";
    s.url = service;
    s.title = "shell-test";
    s.main_frame_scripts = {"window.__MARKER__ = 1;"};
    s.navigation_filter = allowed;
    // Returning nullptr refuses the popup; a window returned here becomes the one the page opened.
    // A failure of open_window is also turned into nullptr, so it looks like a refusal to the
    // caller.
    s.new_window_handler = [&app](const NewWindowRequest& request) -> std::shared_ptr<Window> {
        if (!allowed(request.url)) return nullptr;
        WindowSettings popup;
        popup.label = "auth-" + std::to_string(GetTickCount64());
        popup.url = "about:blank";
        popup.features = request.features;
        // This size wins over the one the page asks for, while the position still comes from
        // request.features. The popup case asks for 300 by 200 at 130,90 and gets a 520 by 720
        // client area at 130,90.
        popup.inner_size = {520, 720};
        // The popup begins on about:blank, which allowed() would reject, so its filter has to
        // admit that address as well.
        popup.navigation_filter = [](const std::string& url) { return url == "about:blank" || allowed(url); };
        auto made = app.open_window(std::move(popup));
        return made ? *made : nullptr;
    };
    return s;
}

// Runs fn on the shell's main thread and gives its result.
template <class F>
auto on_main(F fn) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    g_app->post_to_main([&task] { task(); });
    return result.get();
}

int wait_calls_for(const std::string& text) { return standin_wait_for(text.c_str(), 5000); }

// The reply to call `id` of the document named `doc`, or "" when none came
// within the time given.
std::string reply_to(const std::string& doc, int id, int ms = 5000) {
    // The comma closes the number, so a search for id 1 does not match id 10. For doc1 and id 1
    // the key is "doc":"doc1","id":1, with the fields in the order in which the shell writes them.
    const std::string key = "\"doc\":\"" + doc + "\",\"id\":" + std::to_string(id) + ",";
    // Scans the whole record every 20 ms and includes the last moment: ms = 500 gives 26 scans. A
    // caller that expects no reply pays the full time, so it passes a short one.
    for (int waited = 0; waited <= ms; waited += 20) {
        for (const auto& line : calls())
            if (line.find("PostWebMessageAsJson") != std::string::npos && line.find(key) != std::string::npos)
                return line;
        Sleep(20);
    }
    return "";
}

// Widens byte by byte, which is right for ASCII only. Keep the addresses and messages in these
// cases to ASCII.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Frame 0 stands for the view's top-level document; numbers above 0 come from standin_add_frame.
int send(int view, int frame, const std::string& json) { return standin_message(view, frame, wide(json).c_str(), 0); }

void hello(int view, const std::string& doc) {
    send(view, 0, R"({"brivane":1,"doc":")" + doc + R"(","kind":"hello"})");
}

// A page's invoke(command, {n: id}) from the document named doc.
void invoke(int view, int frame, const std::string& doc, int id, const std::string& command = "report") {
    // "args" is JSON text inside a JSON string, so its inner quotes are escaped. Id 7 with command
    // hold sends "id":7,"command":"hold","args":"{\"n\":7}".
    send(view, frame,
         R"({"brivane":1,"doc":")" + doc + R"(","kind":"invoke","id":)" + std::to_string(id) + R"(,"command":")" +
             command + R"(","args":"{\"n\":)" + std::to_string(id) + R"(}"})");
}

bool accepted(const std::string& reply) { return reply.find("\"ok\":true") != std::string::npos; }
// Matches the full sentence up to its closing quote, so a call that fails for some other reason
// does not pass as a refusal.
bool refused_with_guard(const std::string& reply) {
    return reply.find("\"ok\":false,\"value\":\"" + refused + "\"") != std::string::npos;
}

class Win32Shell : public testing::Test {
protected:
    static void SetUpTestSuite() {
        standin_set_runtime_present(1);
        standin_set_auto_commit(1);
        // Static because config keeps a pointer to it and the detached thread goes on using it
        // after this function has returned.
        static const auto manifest = parse_manifest(manifest_text);
        ASSERT_TRUE(manifest.ok());
        std::promise<void> ready;
        auto started = ready.get_future();
        AppConfig config;
        config.manifest = &*manifest;
        config.assets = {call_window_assets};
        config.commands = [](std::string_view name) -> std::optional<CommandBody> {
            if (name == "report") return CommandBody(report);
            if (name == "hold") return CommandBody(hold);
            return std::nullopt;
        };
        config.setup = [&ready](App& app) -> Result<void> {
            g_app = &app;
            auto main = app.open_window(main_settings(app));
            // Fulfilled before the result is checked, so a window that could not be opened does
            // not leave the test thread waiting here. That failure shows up in the wait for view
            // 1's document instead.
            ready.set_value();
            if (!main) return std::move(main).take_error();
            return {};
        };
        config.on_window_event = [](App& app, Window& w, WindowEvent e) {
            // Limited to the main window, so closing a popup or the call window leaves the
            // application running for the cases that follow.
            if (w.label() == "main" && e == WindowEvent::CloseRequested) app.exit(0);
        };
        std::thread([config = std::move(config)]() mutable {
            auto status = win32::run(std::move(config));
            g_exit = status ? *status : 99;
        }).detach();
        ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // The main window is the first view made, which is why the cases address it as view 1.
        // They may not begin until its first document is there.
        ASSERT_TRUE(wait_calls_for("view 1: document "));
    }

    void SetUp() override {
        ASSERT_NE(g_app, nullptr);
        // Every case starts on a fresh service document with its bridge's hello.
        ASSERT_NE(standin_navigate(1, wide(service + "page" + std::to_string(++page_)).c_str()), 0u);
        doc_ = "doc" + std::to_string(page_);
        hello(1, doc_);
    }

    // Static because gtest builds a new fixture object for each case. The count runs on through
    // the suite, so page1 and doc1 are followed by page2 and doc2, and an old reply in the record
    // cannot answer a new case.
    static inline int page_ = 0;
    std::string doc_;
};

TEST_F(Win32Shell, TheServiceTopDocumentIsHeardAndRunsTheWindowScriptsAtTopLevelOnly) {
    invoke(1, 0, doc_, 1);
    EXPECT_TRUE(accepted(reply_to(doc_, 1)));
    // The window's script is added once, kept to the top-level document
    // (frames run what a web view adds for its documents), and the service's
    // document runs it.
    std::string record;
    // The added script spans several lines, so the record is joined into one text before it is
    // searched.
    for (const auto& line : calls()) record += line + "\n";
    const std::string added = "ICoreWebView2.AddScriptToExecuteOnDocumentCreated ";
    const std::string guarded = " if (window === window.top) {\nwindow.__MARKER__ = 1;\n}\n";
    const auto at = record.find(guarded);
    ASSERT_NE(at, std::string::npos);
    const auto start = record.rfind(added, at);
    ASSERT_NE(start, std::string::npos);
    const std::string id = record.substr(start + added.size(), at - start - added.size());
    EXPECT_EQ(record.find(guarded, at + 1), std::string::npos) << "added twice";
    const std::string runs = "page" + std::to_string(page_) + " runs scripts ";
    const auto line = record.find(runs);
    ASSERT_NE(line, std::string::npos);
    // Spaces on both sides make each id a whole word, so looking for 1 does not match 11.
    const std::string ids = " " + record.substr(line + runs.size(), record.find('\n', line) - line - runs.size()) + " ";
    EXPECT_NE(ids.find(" " + id + " "), std::string::npos) << ids;
}

TEST_F(Win32Shell, CallsFromOtherThanTheCommittedServiceDocumentAreRefusedWithTheGuardsSentence) {
    // A frame of the service's own page.
    const int frame = standin_add_frame(1, wide(service + "frame").c_str());
    ASSERT_GT(frame, 0);
    invoke(1, frame, "frame-doc", 2);
    EXPECT_TRUE(refused_with_guard(reply_to("frame-doc", 2)));

    // A document whose navigation is pending, and the same once it has gone nowhere.
    ASSERT_NE(standin_start_navigation(1, wide(service + "next").c_str(), 1), 0u);
    invoke(1, 0, doc_, 3);
    EXPECT_TRUE(refused_with_guard(reply_to(doc_, 3)));

    // The document that replaced it, and its predecessor's late message.
    ASSERT_EQ(standin_commit(1), 1);
    hello(1, "next-doc");
    invoke(1, 0, doc_, 4);
    EXPECT_TRUE(refused_with_guard(reply_to(doc_, 4)));
    invoke(1, 0, "next-doc", 5);
    EXPECT_TRUE(accepted(reply_to("next-doc", 5)));

    // Another origin in the main window.
    ASSERT_NE(standin_navigate(1, L"https://accounts.brivane.localhost/login"), 0u);
    hello(1, "accounts-doc");
    invoke(1, 0, "accounts-doc", 6);
    EXPECT_TRUE(refused_with_guard(reply_to("accounts-doc", 6)));
}

TEST_F(Win32Shell, AReplyNeverReachesTheNextDocument) {
    release_hold = false;
    invoke(1, 0, doc_, 7, "hold");
    ASSERT_NE(standin_navigate(1, wide(service + "after").c_str()), 0u);
    hello(1, "after-doc");
    // Let go only after the new document has said hello, so the old call finishes when another
    // document is in place.
    release_hold = true;
    invoke(1, 0, "after-doc", 8);
    // Call 8 shows that replies do reach the new document. Without it, the silence checked next
    // could just mean that nothing was being answered.
    EXPECT_TRUE(accepted(reply_to("after-doc", 8)));
    EXPECT_EQ(reply_to(doc_, 7, 500), "");
}

// The main window's committed document, read as the program reads it.
Document current_main_document() {
    std::promise<Document> read;
    auto doc = read.get_future();
    asio::co_spawn(
        g_app->runtime().executor(),
        [window = g_app->get_window("main"), &read]() -> Task<void> {
            auto d = co_await window->current_document();
            // A failed read gives an empty Document, whose zero token the caller checks for.
            // Leaving the promise unset would block the test thread for good.
            read.set_value(d ? *d : Document{});
        },
        asio::detached);
    return doc.get();
}

// The event lines posted to the document of that name.
int events_to(const std::string& doc, const std::string& event) {
    int n = 0;
    for (const auto& line : calls())
        if (line.find("PostWebMessageAsJson") != std::string::npos &&
            line.find("\"doc\":\"" + doc + "\",\"event\":\"" + event + "\"") != std::string::npos)
            ++n;
    return n;
}

TEST_F(Win32Shell, AnEventForOneDocumentReachesThatOneAlone) {
    const Document first = current_main_document();
    ASSERT_NE(first.token, 0u);
    EXPECT_EQ(first.url, service + "page" + std::to_string(page_));
    ASSERT_TRUE(g_app->emit_text_to("main", first.token, "first", "{}").ok());
    ASSERT_TRUE(standin_wait_for(("\"doc\":\"" + doc_ + "\",\"event\":\"first\"").c_str(), 5000));

    ASSERT_NE(standin_navigate(1, wide(service + "second").c_str()), 0u);
    hello(1, "second-doc");
    const Document second = current_main_document();
    EXPECT_NE(second.token, first.token);
    // Sending to a document that has gone still reports success; the event is simply dropped.
    ASSERT_TRUE(g_app->emit_text_to("main", first.token, "stale", "{}").ok());
    // Sent after "stale" and addressed to the window instead of a token. Once it has arrived, the
    // case takes "stale" as dealt with and counts both, with no fixed delay.
    g_app->emit_to("main", "fresh", Json::object());
    ASSERT_TRUE(standin_wait_for("\"event\":\"fresh\"", 5000));
    EXPECT_EQ(events_to("second-doc", "fresh"), 1);
    EXPECT_EQ(events_to("second-doc", "stale") + events_to(doc_, "stale"), 0);
}

TEST_F(Win32Shell, TheAssetSchemeServesTheEmbeddedPagesAtItsOwnOriginOnly) {
    ASSERT_TRUE(wait_calls_for("scheme brivane secure 1 authority 1"));
    ASSERT_EQ(standin_request(1, L"brivane://localhost/overlay.html?x=1", 0), 1);
    ASSERT_TRUE(wait_calls_for("response brivane://localhost/overlay.html?x=1 200 OK"));
    int status = 0;
    // The first call, with no buffer, asks for the length; the extra byte leaves room for a
    // terminator. The second call fills the buffer, and resize cuts it back to the length
    // returned.
    std::string body(size_t(standin_last_response(&status, nullptr, 0)) + 1, '\0');
    body.resize(standin_last_response(&status, body.data(), body.size()));
    EXPECT_EQ(status, 200);
    EXPECT_NE(body.find("<html"), std::string::npos);
    bool policy = false;
    for (const auto& line : calls()) policy = policy || line.find("Content-Security-Policy: ") != std::string::npos;
    EXPECT_TRUE(policy);

    ASSERT_EQ(standin_request(1, L"brivane://elsewhere/overlay.html", 0), 1);
    ASSERT_TRUE(wait_calls_for("response brivane://elsewhere/overlay.html 404"));
    ASSERT_EQ(standin_request(1, L"brivane://localhost/missing.html", 0), 1);
    EXPECT_TRUE(wait_calls_for("response brivane://localhost/missing.html 404"));
}

TEST_F(Win32Shell, NavigationOffTheAllowListIsCancelled) {
    const uint64_t before = standin_document(1);
    // A return of 0 means the navigation was cancelled. The unchanged document number shows that
    // the old page is still in place.
    EXPECT_EQ(standin_navigate(1, L"https://elsewhere.test/"), 0u);
    EXPECT_EQ(standin_document(1), before);
    EXPECT_EQ(standin_navigate(1, L"http://brivane.localhost/"), 0u);
    // A redirect off the list cancels the navigation it belongs to.
    ASSERT_NE(standin_start_navigation(1, wide(service + "redirected").c_str(), 0), 0u);
    EXPECT_EQ(standin_redirect(1, L"https://elsewhere.test/"), 0);
    EXPECT_EQ(standin_document(1), before);
}

TEST_F(Win32Shell, ASignInPopupOpensWithItsOpenerAtThePositionAskedFor) {
    const int views = standin_view_count();
    ASSERT_EQ(standin_new_window(1, L"https://accounts.brivane.localhost/sign-in", 1, 130, 90, 300, 200), 1);
    ASSERT_TRUE(wait_calls_for("popup https://accounts.brivane.localhost/sign-in opened in view"));
    ASSERT_EQ(standin_view_count(), views + 1);
    // Views are numbered in the order they are made, so the newest view's number equals the count.
    const int popup = standin_view_count();
    EXPECT_EQ(standin_opener(popup), 1);
    RECT r{};
    ASSERT_TRUE(GetWindowRect(standin_parent_window(popup), &r));
    EXPECT_EQ(r.left, 130);
    EXPECT_EQ(r.top, 90);
    RECT inner{};
    GetClientRect(standin_parent_window(popup), &inner);
    // A client rectangle starts at 0,0, so right and bottom are its width and height.
    EXPECT_EQ(inner.right, 520);
    EXPECT_EQ(inner.bottom, 720);
    // Its page speaks for no window the manifest lists.
    ASSERT_NE(standin_navigate(popup, wide(service).c_str()), 0u);
    invoke(popup, 0, "popup-doc", 9);
    EXPECT_TRUE(refused_with_guard(reply_to("popup-doc", 9)));

    // The call returns 1 for a refused popup too, so the refusal is read from the record and from
    // the unchanged view count.
    ASSERT_EQ(standin_new_window(1, L"https://elsewhere.test/", 0, 0, 0, 0, 0), 1);
    EXPECT_TRUE(wait_calls_for("popup https://elsewhere.test/ refused"));
    EXPECT_EQ(standin_view_count(), views + 1);
}

TEST_F(Win32Shell, TheCallWindowIsMadeOnceAboveTheOthersWithoutTakingTheKeyboard) {
    HWND main = standin_parent_window(1);
    auto call_settings = [] {
        WindowSettings s;
        s.label = "overlay";
        s.url = std::string(asset_origin) + "/overlay.html";
        s.inner_size = {360, 340};
        s.position = Position{20, 40};
        s.always_on_top = true;
        s.focus = false;
        return s;
    };
    // The second round shows that closing the window frees its label, so it can be built again.
    for (int round = 0; round < 2; ++round) {
        on_main([main] {
            // Puts the main window in front first, so the later check can tell whether the new
            // window took the foreground.
            SetForegroundWindow(main);
            return 0;
        });
        const int views = standin_view_count();
        auto made = on_main([&] { return g_app->open_window(call_settings()); });
        ASSERT_TRUE(made.ok()) << made.error();
        EXPECT_FALSE(on_main([&] { return g_app->open_window(call_settings()); }).ok()) << "made twice";
        ASSERT_TRUE(wait_calls_for("view " + std::to_string(views + 1) + " made"));
        HWND call = standin_parent_window(views + 1);
        const LONG_PTR ex = GetWindowLongPtrW(call, GWL_EXSTYLE);
        EXPECT_TRUE(ex & WS_EX_TOPMOST);
        EXPECT_TRUE(ex & WS_EX_NOACTIVATE);
        EXPECT_TRUE(IsWindowVisible(call));
        EXPECT_EQ(on_main([] { return GetForegroundWindow(); }), main);
        // The user closes it; the next request builds it again.
        PostMessageW(call, WM_CLOSE, 0, 0);
        // WM_CLOSE is posted, not sent, so the window goes at some later moment; this polls for up
        // to 5 s (250 times 20 ms).
        for (int i = 0; i < 250 && g_app->get_window("overlay"); ++i) Sleep(20);
        ASSERT_EQ(g_app->get_window("overlay"), nullptr);
    }
}

// Last: it ends the application.
TEST_F(Win32Shell, ZWindowCloseEndsTheApplicationWithStatusZero) {
    // The close request passes through on_window_event to app.exit(0), which lets run() return and
    // its thread store g_exit.
    ASSERT_EQ(standin_window_close(1), 1);
    for (int i = 0; i < 250 && g_exit < 0; ++i) Sleep(20);
    EXPECT_EQ(g_exit.load(), 0);
}

}  // namespace
