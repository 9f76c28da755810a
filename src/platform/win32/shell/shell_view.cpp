// The window's web view: made in the application's environment once the
// window exists, its scripts, and the view's own events.
#include "common/texts.h"
#include "platform/win32/shell/page_scripts.h"
#include "platform/win32/shell/shell_app.h"
#include "platform/win32/shell/shell_window.h"
#include "platform/win32/wide.h"

namespace brivane::platform::win32 {

using namespace webview2;

namespace {

// A page's request for a new window, held until a window's view takes it
// (the opener kept both ways) or it is denied: denied when dropped untaken.
struct PopupRequest {
    ComPtr<ICoreWebView2NewWindowRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
    bool settled = false;
    void settle(ICoreWebView2* popup) {
        if (settled) return;
        settled = true;
        if (popup) args->put_NewWindow(popup);
        else args->put_Handled(TRUE);
        if (deferral) deferral->Complete();
    }
    ~PopupRequest() { settle(nullptr); }
};

std::string text_of(HRESULT (STDMETHODCALLTYPE ICoreWebView2NavigationStartingEventArgs::*get)(LPWSTR*),
                    ICoreWebView2NavigationStartingEventArgs* args) {
    CoTaskString text;
    if (FAILED((args->*get)(text.out())) || !text.text) return {};
    return utf8(text.text);
}

}  // namespace

void ShellWindow::resize_view() {
    if (!controller_ || !window_) return;
    RECT bounds{};
    GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
}

void ShellWindow::drop_view() {
    // A page's request still waiting for this view is denied here, on the
    // main thread, whoever lets the window go last.
    settings_.features.opener.reset();
    if (controller_) controller_->Close();
    controller_.reset();
    view_.reset();
}

Result<void> ShellWindow::start_view() {
    std::weak_ptr<ShellWindow> weak = weak_from_this();
    auto made = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [weak](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
            auto self = weak.lock();
            if (!self || !self->window_) return S_OK;
            if (FAILED(result) || !controller) {
                if (auto* request = static_cast<PopupRequest*>(self->settings_.features.opener.get()))
                    request->settle(nullptr);
                return S_OK;
            }
            return self->attach_view(controller);
        });
    if (!app_.environment() || FAILED(app_.environment()->CreateCoreWebView2Controller(window_, made.get())))
        return error("cannot create a web view for the window " + settings_.label);
    return {};
}

HRESULT ShellWindow::attach_view(ICoreWebView2Controller* controller) {
    controller_ = ComPtr<ICoreWebView2Controller>(controller);
    if (FAILED(controller->get_CoreWebView2(view_.out())) || !view_) return E_FAIL;
    ComPtr<ICoreWebView2Settings> web_settings;
    if (SUCCEEDED(view_->get_Settings(web_settings.out())) && web_settings) {
        web_settings->put_IsWebMessageEnabled(TRUE);
        web_settings->put_AreHostObjectsAllowed(FALSE);
    }
    // The bridge in every document; the shell's services and the window's
    // own scripts in its top-level documents alone.
    view_->AddScriptToExecuteOnDocumentCreated(wide(bridge_script()).c_str(), nullptr);
    for (const auto& source : app_.page_scripts())
        view_->AddScriptToExecuteOnDocumentCreated(wide(top_level_only(source)).c_str(), nullptr);
    for (const auto& source : settings_.main_frame_scripts)
        view_->AddScriptToExecuteOnDocumentCreated(wide(top_level_only(source)).c_str(), nullptr);
    view_->AddWebResourceRequestedFilter((wide(asset_scheme) + L"://*").c_str(), web_resource_context_all);
    watch_view();
    resize_view();
    controller_->put_IsVisible(TRUE);
    if (auto* request = static_cast<PopupRequest*>(settings_.features.opener.get())) {
        // The page's request is loaded into this view by the web view itself.
        request->settle(view_.get());
        settings_.features.opener.reset();
    } else {
        view_->Navigate(wide(settings_.url).c_str());
    }
    return S_OK;
}

void ShellWindow::watch_view() {
    std::weak_ptr<ShellWindow> weak = weak_from_this();
    // Each handler finds its window through a weak reference: the view may
    // still call while the window goes.
    auto with = [weak](auto fn) {
        return [weak, fn](auto... args) -> HRESULT {
            if (auto self = weak.lock(); self && self->view_) fn(*self, args...);
            return S_OK;
        };
    };
    EventRegistrationToken token{};
    view_->add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(
            with([](ShellWindow& w, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                const std::string uri = text_of(&ICoreWebView2NavigationStartingEventArgs::get_Uri, args);
                if (w.settings_.navigation_filter && !w.settings_.navigation_filter(uri)) {
                    args->put_Cancel(TRUE);
                    return;
                }
                UINT64 id = 0;
                args->get_NavigationId(&id);
                w.pending_navigation_ = id;
                w.load_pending_ = true;
            }))
            .get(),
        &token);
    view_->add_ContentLoading(make_handler<ICoreWebView2ContentLoadingEventHandler>(
                                  with([](ShellWindow& w, ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) {
                                      UINT64 id = 0;
                                      args->get_NavigationId(&id);
                                      w.on_content_loading(id);
                                  }))
                                  .get(),
                              &token);
    view_->add_NavigationCompleted(
        make_handler<ICoreWebView2NavigationCompletedEventHandler>(
            with([](ShellWindow& w, ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                UINT64 id = 0;
                args->get_NavigationId(&id);
                // Done, failed or cancelled: the page that stays is heard again.
                if (id == w.pending_navigation_) w.load_pending_ = false;
            }))
            .get(),
        &token);
    view_->add_SourceChanged(make_handler<ICoreWebView2SourceChangedEventHandler>(
                                 with([](ShellWindow& w, ICoreWebView2*, ICoreWebView2SourceChangedEventArgs* args) {
                                     BOOL new_document = FALSE;
                                     args->get_IsNewDocument(&new_document);
                                     // A move within the committed document.
                                     CoTaskString source;
                                     if (!new_document && !w.load_pending_ &&
                                         SUCCEEDED(w.view_->get_Source(source.out())) && source.text)
                                         w.committed_url_ = utf8(source.text);
                                 }))
                                 .get(),
                             &token);
    view_->add_WebMessageReceived(
        make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            with([](ShellWindow& w, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                w.on_message(nullptr, args);
            }))
            .get(),
        &token);
    view_->add_NewWindowRequested(
        make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            with([](ShellWindow& w, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                w.on_new_window(args);
            }))
            .get(),
        &token);
    view_->add_WindowCloseRequested(make_handler<ICoreWebView2WindowCloseRequestedEventHandler>(
                                        with([](ShellWindow& w, ICoreWebView2*, IUnknown*) {
                                            // The page closed its own window: to the program this is
                                            // the window going away like any other close.
                                            if (w.window_) PostMessageW(w.window_, WM_CLOSE, 0, 0);
                                        }))
                                        .get(),
                                    &token);
    view_->add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            with([](ShellWindow& w, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                w.serve_asset(args);
            }))
            .get(),
        &token);
    ComPtr<ICoreWebView2_4> frames;
    if (SUCCEEDED(query(view_.get(), frames.out())) && frames)
        frames->add_FrameCreated(
            make_handler<ICoreWebView2FrameCreatedEventHandler>(
                with([weak](ShellWindow&, ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) {
                    ComPtr<ICoreWebView2Frame> frame;
                    ComPtr<ICoreWebView2Frame2> frame2;
                    if (FAILED(args->get_Frame(frame.out())) || !frame ||
                        FAILED(query(frame.get(), frame2.out())) || !frame2)
                        return;
                    EventRegistrationToken t{};
                    frame2->add_WebMessageReceived(
                        make_handler<ICoreWebView2FrameWebMessageReceivedEventHandler>(
                            [weak](ICoreWebView2Frame* from, ICoreWebView2WebMessageReceivedEventArgs* a) -> HRESULT {
                                if (auto self = weak.lock(); self && self->view_) self->on_message(from, a);
                                return S_OK;
                            })
                            .get(),
                        &t);
                }))
                .get(),
            &token);
}

void ShellWindow::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    auto request = std::make_shared<PopupRequest>();
    request->args = ComPtr<ICoreWebView2NewWindowRequestedEventArgs>(args);
    // There is no "let the web view open one itself": without a handler, or
    // when the handler makes nothing, the request is denied.
    if (!settings_.new_window_handler) return;
    args->GetDeferral(request->deferral.out());
    NewWindowRequest asked;
    CoTaskString uri;
    if (SUCCEEDED(args->get_Uri(uri.out())) && uri.text) asked.url = utf8(uri.text);
    ComPtr<ICoreWebView2WindowFeatures> features;
    BOOL has = FALSE;
    if (SUCCEEDED(args->get_WindowFeatures(features.out())) && features) {
        UINT32 a = 0, b = 0;
        if (SUCCEEDED(features->get_HasPosition(&has)) && has && SUCCEEDED(features->get_Left(&a)) &&
            SUCCEEDED(features->get_Top(&b)))
            asked.features.position = Position{int(a), int(b)};
        if (SUCCEEDED(features->get_HasSize(&has)) && has && SUCCEEDED(features->get_Width(&a)) &&
            SUCCEEDED(features->get_Height(&b)))
            asked.features.size = Size{int(a), int(b)};
    }
    asked.features.opener = request;
    // The new window's view settles the request once it exists; a window
    // that is not made drops it, which denies it.
    (void)settings_.new_window_handler(asked);
}

}  // namespace brivane::platform::win32
