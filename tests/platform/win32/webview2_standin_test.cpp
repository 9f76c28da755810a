// The stand-in WebView2, loaded by full path and driven through our own
// declarations as the shell drives the real one: each call must land on the
// slot of its name, and scripted events must reach the handlers with what
// the test scripted.
#include <gtest/gtest.h>

#include <vector>

#include "caller.h"

using namespace brivane::standin::webview2;

namespace {

using Starting = wv::ICoreWebView2NavigationStartingEventArgs;
using Message = wv::ICoreWebView2WebMessageReceivedEventArgs;
using NewWindow = wv::ICoreWebView2NewWindowRequestedEventArgs;

// Gives each test an environment, one controller and its web view, all made through the loader's
// export. Results arrive through callbacks on this thread's message loop, so the helpers start a
// call and then pump until its effect shows. The standin_ functions play the page's side, while
// `webview` and `controller` play the shell's.
class StandInWebView2 : public testing::Test {
protected:
    void SetUp() override {
        // The interfaces and their callbacks are used on this one thread, so it enters a
        // single-threaded apartment; CoUninitialize in TearDown is the counterpart.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        standin_set_runtime_present(1);
        standin_set_auto_commit(1);
        // A full path keeps the system's search from finding another DLL of the same name, and the
        // flag makes the DLL's own dependencies be looked up from its folder.
        module = LoadLibraryExW(beside_executable(wv::loader_file_name).c_str(), nullptr,
                                LOAD_WITH_ALTERED_SEARCH_PATH);
        ASSERT_NE(module, nullptr);
        // The address points into `module` and is good only until FreeLibrary.
        create = reinterpret_cast<wv::CreateEnvironmentWithOptions>(
            reinterpret_cast<void*>(GetProcAddress(module, wv::create_environment_export)));
        ASSERT_NE(create, nullptr);
        // Message-only: the test runs without a display.
        window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 640, 480, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        auto* created = callback<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            std::function([this](HRESULT error, wv::ICoreWebView2Environment* made) {
                // The argument is only lent for the callback, so keeping it takes a reference of
                // our own. On an error `environment` stays null and the wait below fails.
                if (SUCCEEDED(error)) (environment = made)->AddRef();
                return S_OK;
            }));
        ASSERT_EQ(create(nullptr, L"C:\\data", &options, created), S_OK);
        created->Release();
        // A successful return from create is not the result yet; the environment is delivered by
        // the message loop.
        ASSERT_TRUE(pump_until([&] { return environment != nullptr; }));
        controller = make_controller();
        ASSERT_NE(controller, nullptr);
        // Views are numbered in the order they were made, so the count right after making one is
        // its number.
        view = standin_view_count();
        wv::ICoreWebView2* core = nullptr;
        ASSERT_EQ(controller->get_CoreWebView2(&core), S_OK);
        // The tests need slots that version 4 adds, such as add_FrameCreated. The query gives
        // `webview` a reference of its own, so `core` can be released.
        ASSERT_EQ(wv::query(core, &webview), S_OK);
        core->Release();
        where = "view " + std::to_string(view) + ": ";
    }
    // Also runs when an assertion stopped SetUp half way, hence the null checks. The objects' code
    // lies in the module, so each of them is released before FreeLibrary, and COM is left last.
    void TearDown() override {
        if (webview) webview->Release();
        // Close comes before Release because closing is what drops the registered handlers. It may
        // be the second Close, as one test closes the controller itself.
        if (controller) controller->Close(), controller->Release();
        if (environment) environment->Release();
        DestroyWindow(window);
        FreeLibrary(module);
        CoUninitialize();
    }

    // Turns the asynchronous creation into a plain call by pumping until the callback has run. The
    // caller owns the returned reference; null means that creation failed or took too long. It can
    // also be called from inside an event handler, where the pumping becomes a nested loop.
    wv::ICoreWebView2Controller* make_controller() {
        wv::ICoreWebView2Controller* made = nullptr;
        auto* done = callback<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            std::function([&](HRESULT error, wv::ICoreWebView2Controller* c) {
                if (SUCCEEDED(error)) (made = c)->AddRef();
                return S_OK;
            }));
        environment->CreateCoreWebView2Controller(window, done);
        done->Release();
        pump_until([&] { return made != nullptr; });
        return made;
    }

    // Navigates through the shell's own call and waits for the commit.
    uint64_t open(const wchar_t* uri) {
        // Any change of the id counts as the commit, so the new id need not be known beforehand.
        // If the navigation is cancelled, the wait runs out and the old id comes back, which is 0
        // on a view that has shown nothing.
        uint64_t before = standin_document(view);
        webview->Navigate(uri);
        pump_until([&] { return standin_document(view) != before; });
        return standin_document(view);
    }

    // Registers a std::function for an event. The handler interface is deduced from the add_
    // method and the arguments from the function, so a mismatch fails to compile. It takes methods
    // of ICoreWebView2 only; events that later versions add have to be registered by hand.
    template <class Handler, class... A>
    EventRegistrationToken on(HRESULT (STDMETHODCALLTYPE wv::ICoreWebView2::*add)(Handler*, EventRegistrationToken*),
                              std::function<HRESULT(A...)> f) {
        EventRegistrationToken token{};
        Handler* handler = callback<Handler>(std::move(f));
        (webview->*add)(handler, &token);
        // The web view now holds the only reference, so the handler lives until it is removed or
        // the view is closed.
        handler->Release();
        return token;
    }

    HMODULE module = nullptr;
    wv::CreateEnvironmentWithOptions create = nullptr;
    HWND window = nullptr;
    Options options;
    wv::ICoreWebView2Environment* environment = nullptr;
    wv::ICoreWebView2Controller* controller = nullptr;
    wv::ICoreWebView2_4* webview = nullptr;
    int view = 0;
    // The prefix of this view's record lines, such as "view 1: ". Tests cut off the last two
    // characters to build a frame's prefix, "view 1 frame 1: ".
    std::string where;
};

// The lines checked here were recorded during SetUp, so this test must not clear the record first.
TEST_F(StandInWebView2, MadeFromTheCallersOptionsAndSchemes) {
    EXPECT_TRUE(recorded("CreateCoreWebView2EnvironmentWithOptions (null) C:\\data with options"));
    EXPECT_TRUE(recorded("options: arguments , language en, target 130.0, single sign-on 0"));
    EXPECT_TRUE(recorded("scheme app secure 1 authority 1 origins https://allowed.test"));
    EXPECT_TRUE(recorded("view " + std::to_string(view) + " made"));
    // The window is compared by handle: the controller must have been given the one the fixture
    // made.
    EXPECT_EQ(standin_parent_window(view), window);
    EXPECT_EQ(options.scheme.refs, 1) << "the registration is released after reading";
}

TEST_F(StandInWebView2, EachCallLandsOnTheSlotOfItsName) {
    wv::ICoreWebView2Settings* settings = nullptr;
    ASSERT_EQ(webview->get_Settings(&settings), S_OK);
    // Shared by the cases, which run in order. The removals expect token 0, so adding a null
    // handler must leave it at zero.
    EventRegistrationToken token{};
    wv::CoTaskString source;
    struct Case {
        std::function<HRESULT()> call;
        std::string line;
    };
    // No case navigates first, so the script and message lines must say "no document". Results are
    // not checked, since one slot is deliberately an unimplemented one.
    const std::vector<Case> cases = {
        {[&] { return controller->put_Bounds(RECT{0, 0, 640, 480}); }, "ICoreWebView2Controller.put_Bounds 0,0,640,480"},
        {[&] { return controller->put_IsVisible(TRUE); }, "ICoreWebView2Controller.put_IsVisible 1"},
        {[&] { return controller->NotifyParentWindowPositionChanged(); },
         "ICoreWebView2Controller.NotifyParentWindowPositionChanged"},
        {[&] { return settings->put_IsWebMessageEnabled(TRUE); }, "ICoreWebView2Settings.put_IsWebMessageEnabled 1"},
        {[&] { return settings->put_AreDevToolsEnabled(FALSE); }, "ICoreWebView2Settings.put_AreDevToolsEnabled 0"},
        {[&] { return settings->put_AreDefaultContextMenusEnabled(FALSE); },
         "ICoreWebView2Settings.put_AreDefaultContextMenusEnabled 0"},
        {[&] { return settings->put_IsScriptEnabled(TRUE); }, "ICoreWebView2Settings.put_IsScriptEnabled 1"},
        {[&] { return webview->AddScriptToExecuteOnDocumentCreated(L"mark()", nullptr); },
         "ICoreWebView2.AddScriptToExecuteOnDocumentCreated"},
        {[&] { return webview->ExecuteScript(L"go()", nullptr); }, "ICoreWebView2.ExecuteScript go() in no document"},
        {[&] { return webview->PostWebMessageAsJson(L"{}"); }, "ICoreWebView2.PostWebMessageAsJson {} to no document"},
        {[&] { return webview->PostWebMessageAsString(L"s"); }, "ICoreWebView2.PostWebMessageAsString s to no document"},
        {[&] { return webview->AddWebResourceRequestedFilter(L"app://*", wv::web_resource_context_all); },
         "ICoreWebView2.AddWebResourceRequestedFilter app://* 0"},
        {[&] { return webview->get_Source(source.out()); }, "ICoreWebView2.get_Source"},
        {[&] { return webview->add_NavigationStarting(nullptr, &token); }, "ICoreWebView2.add_NavigationStarting"},
        {[&] { return webview->remove_ContentLoading(token); }, "ICoreWebView2.remove_ContentLoading 0"},
        {[&] { return webview->add_NewWindowRequested(nullptr, &token); }, "ICoreWebView2.add_NewWindowRequested"},
        {[&] { return webview->add_WindowCloseRequested(nullptr, &token); },
         "ICoreWebView2.add_WindowCloseRequested"},
        {[&] { return webview->add_WebResourceRequested(nullptr, &token); },
         "ICoreWebView2.add_WebResourceRequested"},
        {[&] { return webview->add_FrameCreated(nullptr, &token); }, "ICoreWebView2.add_FrameCreated"},
        {[&] { return webview->remove_DownloadStarting(token); }, "ICoreWebView2.remove_DownloadStarting 0"},
        {[&] { return webview->get_CookieManager(nullptr); }, "ICoreWebView2.get_CookieManager (not implemented)"},
        {[&] { return webview->Stop(); }, "ICoreWebView2.Stop"},
    };
    for (auto& c : cases) {
        // Clearing before each call makes the first line belong to this case and not to an earlier
        // one.
        standin_clear_calls();
        c.call();
        auto lines = calls();
        // Must stop the test here, because front() on an empty vector is undefined.
        ASSERT_FALSE(lines.empty()) << c.line;
        // Only the beginning is compared, as some lines go on with details that vary, such as a
        // script's id. For "view 1: " and "ICoreWebView2.Stop" that is 8 + 18 = 26 characters.
        EXPECT_EQ(lines.front().substr(0, where.size() + c.line.size()), where + c.line);
    }
    settings->Release();
}

// Takes five navigations through their possible ends: committed, refused at the start, refused on
// a redirect, replaced by a newer one, and committed again.
TEST_F(StandInWebView2, NavigationsCancelledRedirectedAndCommitted) {
    std::vector<uint64_t> loading;
    on(&wv::ICoreWebView2::add_NavigationStarting, std::function([](wv::ICoreWebView2*, Starting* args) {
           wv::CoTaskString uri;
           args->get_Uri(uri.out());
           const wchar_t allowed[] = L"https://allowed.test/";
           // A missing address is cancelled too. The compared prefix includes the slash after the
           // host, so a longer host name that merely starts the same way does not pass.
           if (!uri.text || wcsncmp(uri.text, allowed, wcslen(allowed)) != 0) args->put_Cancel(TRUE);
           return S_OK;
       }));
    // Collects the ids of documents that really began to load, to be compared with the two commits
    // at the end.
    on(&wv::ICoreWebView2::add_ContentLoading,
       std::function([&](wv::ICoreWebView2*, wv::ICoreWebView2ContentLoadingEventArgs* args) {
           UINT64 id = 0;
           args->get_NavigationId(&id);
           loading.push_back(id);
           return S_OK;
       }));
    uint64_t first = open(L"https://allowed.test/");
    ASSERT_NE(first, 0u);

    // The refused navigation returns 0 but has still used up an id: the failure is expected under
    // first + 1.
    EXPECT_EQ(standin_start_navigation(view, L"https://evil.test/", 1), 0u);
    EXPECT_TRUE(recorded(where + "event NavigationCompleted " + std::to_string(first + 1) + " failure"));
    uint64_t next = standin_start_navigation(view, L"https://allowed.test/next", 1);
    ASSERT_NE(next, 0u);
    EXPECT_EQ(standin_document(view), first) << "a pending navigation keeps the old document";
    // The redirect raises NavigationStarting again, so the same handler sees the new address and
    // cancels it. The id stays that of the navigation that was redirected.
    EXPECT_EQ(standin_redirect(view, L"https://evil.test/"), 0);
    EXPECT_TRUE(recorded(where + "event NavigationStarting " + std::to_string(next) +
                         " https://evil.test/ (redirected) (cancelled)"));
    EXPECT_EQ(standin_commit(view), -1) << "nothing is pending after the cancel";

    // Left pending on purpose, so that the next call has something to replace.
    uint64_t replaced = standin_start_navigation(view, L"https://allowed.test/one", 1);
    uint64_t last = standin_navigate(view, L"https://allowed.test/two");
    EXPECT_TRUE(recorded(where + "navigation " + std::to_string(replaced) + " replaced"));
    EXPECT_TRUE(recorded(where + "event NavigationCompleted " + std::to_string(replaced) + " failure"));
    ASSERT_NE(last, 0u);
    EXPECT_EQ(standin_document(view), last);
    // Of the five navigations only the first and the last may have loaded anything.
    EXPECT_EQ(loading, (std::vector<uint64_t>{first, last}));
    wv::CoTaskString source;
    webview->get_Source(source.out());
    EXPECT_STREQ(source.text, L"https://allowed.test/two");
}

// Checks that a message arrives with the address of the document or frame that sent it, and only
// at that sender's handlers.
TEST_F(StandInWebView2, MessagesCarryTheirSendersAddress) {
    std::vector<std::wstring> top, framed;
    auto keep = [](std::vector<std::wstring>& into, Message* args) {
        wv::CoTaskString source, json;
        args->get_Source(source.out());
        args->get_WebMessageAsJson(json.out());
        into.push_back(std::wstring(source.text) + L" " + json.text);
        return S_OK;
    };
    on(&wv::ICoreWebView2::add_WebMessageReceived,
       std::function([&](wv::ICoreWebView2*, Message* args) { return keep(top, args); }));
    EventRegistrationToken token{};
    // Registered by hand, since `on` accepts only methods of the first interface version. It has
    // to happen before the frame is added, because FrameCreated is raised by that call.
    auto* created = callback<wv::ICoreWebView2FrameCreatedEventHandler>(
        std::function([&](wv::ICoreWebView2*, wv::ICoreWebView2FrameCreatedEventArgs* args) {
            wv::ICoreWebView2Frame* frame = nullptr;
            wv::ICoreWebView2Frame2* frame2 = nullptr;
            args->get_Frame(&frame);
            // Messages to and from a frame belong to the second version of the frame interface, so
            // the frame is asked for it.
            if (frame && SUCCEEDED(wv::query(frame, &frame2))) {
                auto* h = callback<wv::ICoreWebView2FrameWebMessageReceivedEventHandler>(
                    std::function([&](wv::ICoreWebView2Frame*, Message* m) { return keep(framed, m); }));
                EventRegistrationToken t{};
                frame2->add_WebMessageReceived(h, &t);
                h->Release();
                // Posted while FrameCreated is still being handled, to show that the frame can be
                // addressed from that moment.
                frame2->PostWebMessageAsJson(L"{\"hello\":1}");
                frame2->Release();
            }
            return S_OK;
        }));
    webview->add_FrameCreated(created, &token);
    created->Release();

    uint64_t document = open(L"https://allowed.test/");
    EXPECT_EQ(standin_message(view, 0, L"{\"a\":1}", 0), 1);
    int frame = standin_add_frame(view, L"https://frame.test/");
    ASSERT_GT(frame, 0);
    EXPECT_TRUE(recorded(where.substr(0, where.size() - 2) + " frame " + std::to_string(frame) +
                         ": ICoreWebView2Frame.PostWebMessageAsJson {\"hello\":1} to frame " + std::to_string(frame) +
                         " https://frame.test/"));
    // Sent as a string, so its JSON form has quotes of its own: hi arrives as "hi".
    EXPECT_EQ(standin_message(view, frame, L"hi", 1), 1);
    // Starts a navigation without committing it. The next message must still carry the old
    // address, since the old document is the one still running.
    standin_start_navigation(view, L"https://allowed.test/next", 0);
    EXPECT_EQ(standin_message(view, 0, L"[2]", 0), 1);
    // Exactly two entries: the frame's message must not have reached the web view's handler.
    EXPECT_EQ(top, (std::vector<std::wstring>{L"https://allowed.test/ {\"a\":1}", L"https://allowed.test/ [2]"}));
    EXPECT_EQ(framed, (std::vector<std::wstring>{L"https://frame.test/ \"hi\""}));

    // The other direction during the same pending navigation: the reply goes to the document still
    // shown, not to the one on its way.
    webview->PostWebMessageAsJson(L"{\"reply\":1}");
    EXPECT_TRUE(recorded(where + "ICoreWebView2.PostWebMessageAsJson {\"reply\":1} to document " +
                         std::to_string(document) + " https://allowed.test/"));
    // The commit replaces the document and takes its frames along, which the last two checks rely
    // on.
    ASSERT_EQ(standin_commit(view), 1);
    EXPECT_EQ(standin_message(view, frame, L"late", 1), -1) << "the frame went with its document";
    EXPECT_TRUE(recorded(where.substr(0, where.size() - 2) + " frame " + std::to_string(frame) + ": event Destroyed"));
}

// Covers both answers to window.open(): a web view supplied under a deferral, and a refusal.
TEST_F(StandInWebView2, PopupsOpenInTheWebViewTheShellGives) {
    RECT asked{};
    open(L"https://allowed.test/");
    EventRegistrationToken token = on(
        &wv::ICoreWebView2::add_NewWindowRequested, std::function([&](wv::ICoreWebView2*, NewWindow* args) {
            wv::ICoreWebView2WindowFeatures* features = nullptr;
            args->get_WindowFeatures(&features);
            UINT32 x = 0, y = 0, w = 0, h = 0;
            features->get_Left(&x), features->get_Top(&y), features->get_Width(&w), features->get_Height(&h);
            // The request gives a position and a size, while RECT wants edges: 100 + 400 = 500 on
            // the right and 120 + 500 = 620 at the bottom.
            asked = RECT{LONG(x), LONG(y), LONG(x + w), LONG(y + h)};
            features->Release();
            wv::ICoreWebView2Deferral* deferral = nullptr;
            // Taken before the nested loop starts, so that the request stays open until Complete.
            args->GetDeferral(&deferral);
            // The arguments are lent for the call; this reference keeps them usable through the
            // nested loop and is given back below.
            args->AddRef();
            // While the deferral holds the request, a web view of our own is
            // made (through a nested loop) and becomes the popup.
            wv::ICoreWebView2Controller* popup = make_controller();
            wv::ICoreWebView2* core = nullptr;
            popup->get_CoreWebView2(&core);
            // The new window has to be set before Complete, which settles the outcome.
            args->put_NewWindow(core);
            deferral->Complete();
            core->Release(), popup->Release(), deferral->Release(), args->Release();
            return S_OK;
        }));
    ASSERT_EQ(standin_new_window(view, L"https://allowed.test/signin", 1, 100, 120, 400, 500), 1);
    // The handler makes the next controller after the fixture's, hence the next number.
    int popup = view + 1;
    // The outcome is recorded once the deferral completes, so the test pumps for it.
    ASSERT_TRUE(pump_until([&] {
        return recorded(where + "popup https://allowed.test/signin opened in view " + std::to_string(popup));
    }));
    EXPECT_EQ(standin_opener(popup), view);
    EXPECT_EQ(asked.left, 100);
    EXPECT_EQ(asked.top, 120);
    EXPECT_EQ(asked.right, 500);
    EXPECT_EQ(asked.bottom, 620);
    EXPECT_NE(standin_document(popup), 0u) << "the popup navigates to the address it was opened for";

    // Otherwise the first handler would answer the next request as well and open another web view.
    webview->remove_NewWindowRequested(token);
    // Handled with no new window set is what counts as a refusal. No deferral is taken, so the
    // outcome is on record when the call returns.
    on(&wv::ICoreWebView2::add_NewWindowRequested,
       std::function([](wv::ICoreWebView2*, NewWindow* args) { return args->put_Handled(TRUE); }));
    standin_new_window(view, L"https://evil.test/", 0, 0, 0, 0, 0);
    EXPECT_TRUE(recorded(where + "popup https://evil.test/ refused"));
}

// A request has to match a filter and, for a custom scheme, the scheme must be registered as well.
// The fixture's options register app, but not other.
TEST_F(StandInWebView2, ResourcesOfTheRegisteredSchemeOnly) {
    webview->AddWebResourceRequestedFilter(L"app://*", wv::web_resource_context_all);
    webview->AddWebResourceRequestedFilter(L"other://*", wv::web_resource_context_all);
    on(&wv::ICoreWebView2::add_WebResourceRequested,
       std::function([&](wv::ICoreWebView2*, wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
           IStream* content = nullptr;
           // TRUE lets the stream free its memory with its last reference.
           CreateStreamOnHGlobal(nullptr, TRUE, &content);
           // Eight bytes, without the terminating zero; the record line below must show the same
           // count.
           content->Write("<p>x</p>", 8, nullptr);
           wv::ICoreWebView2WebResourceResponse* response = nullptr;
           environment->CreateWebResourceResponse(content, 200, L"OK", L"Content-Type: text/html", &response);
           args->put_Response(response);
           response->Release(), content->Release();
           return S_OK;
       }));
    EXPECT_EQ(standin_request(view, L"app://shell/index.html", wv::web_resource_context_document), 1);
    int status = 0;
    char body[32];
    standin_last_response(&status, body, sizeof body);
    EXPECT_EQ(status, 200);
    EXPECT_STREQ(body, "<p>x</p>");
    EXPECT_TRUE(recorded(where + "response app://shell/index.html 200 OK 8 bytes (Content-Type: text/html)"));
    // Here the filter matches but the scheme is not registered; in the next line no filter matches
    // at all.
    EXPECT_EQ(standin_request(view, L"other://x/", wv::web_resource_context_document), 0);
    EXPECT_EQ(standin_request(view, L"https://a.test/", wv::web_resource_context_document), 0);
}

// Follows one handler's reference count from registration to Close, to show that closing a view
// leaves no handler behind.
TEST_F(StandInWebView2, WindowCloseThenCloseLetsGoOfEveryHandler) {
    int closes = 0;
    // Made directly, not through the callback helper, because the test needs to read `refs`.
    auto* handler = new Callback<wv::ICoreWebView2WindowCloseRequestedEventHandler, wv::ICoreWebView2*, IUnknown*>(
        [&](wv::ICoreWebView2*, IUnknown*) { return ++closes, S_OK; });
    EventRegistrationToken token{};
    webview->add_WindowCloseRequested(handler, &token);
    // One reference is ours, the other is the registration's.
    EXPECT_EQ(handler->refs, 2);
    open(L"https://allowed.test/");
    EXPECT_EQ(standin_window_close(view), 1);
    EXPECT_EQ(closes, 1);
    // Closing drops the registration and leaves only our reference. The web view pointer itself
    // stays valid, so the next call can still be made and must report the closed state.
    controller->Close();
    EXPECT_EQ(handler->refs, 1);
    EXPECT_EQ(webview->Navigate(L"https://allowed.test/"), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    EXPECT_EQ(standin_window_close(view), -1);
    // The last reference, so `handler` must not be used after this.
    handler->Release();
}

// Does without the fixture, whose SetUp needs a runtime to succeed, and therefore loads the module
// and looks up the exports itself.
TEST(StandInLoader, WithoutRuntimeNothingStarts) {
    HMODULE module = LoadLibraryExW(beside_executable(wv::loader_file_name).c_str(), nullptr,
                                    LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(module, nullptr);
    auto create = reinterpret_cast<wv::CreateEnvironmentWithOptions>(
        reinterpret_cast<void*>(GetProcAddress(module, wv::create_environment_export)));
    auto version = reinterpret_cast<wv::AvailableBrowserVersion>(
        reinterpret_cast<void*>(GetProcAddress(module, wv::available_version_export)));
    ASSERT_TRUE(create && version);
    standin_set_runtime_present(0);
    int invoked = 0;
    auto* handler = callback<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        std::function([&](HRESULT, wv::ICoreWebView2Environment*) { return ++invoked, S_OK; }));
    // The failure is returned directly by the call, and the handler must not be called in
    // addition.
    EXPECT_EQ(create(nullptr, nullptr, nullptr, handler), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    LPWSTR found = nullptr;
    EXPECT_EQ(version(nullptr, &found), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // The out pointer must be left null, so a caller has nothing to free after the failure.
    EXPECT_EQ(found, nullptr);
    // The condition never holds, so this pumps for the full 200 ms and gives a stray completion
    // the time to show up.
    pump_until([] { return false; }, std::chrono::milliseconds(200));  // nothing completes later either
    EXPECT_EQ(invoked, 0);
    handler->Release();
    // Puts the default back for whatever runs next in this process.
    standin_set_runtime_present(1);
    FreeLibrary(module);
}

}  // namespace
