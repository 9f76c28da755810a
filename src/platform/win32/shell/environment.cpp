// The web view environment the windows' views are made in, and the asset
// protocol served to them.
#include <shlwapi.h>

#include "common/url.h"
#include "platform/win32/folders.h"
#include "platform/win32/shell/scheme_options.h"
#include "platform/win32/shell/shell_app.h"
#include "platform/win32/shell/shell_window.h"
#include "platform/win32/wide.h"

namespace brivane::platform::win32 {

using namespace webview2;

void ShellApp::start_environment() {
    // The views' profile lives with the user's local data, not beside the
    // program, whose folder need not be writable.
    std::wstring profile;
    if (auto local = local_app_data())
        profile = (*local / wide(config_.manifest->identity.identifier) / L"WebView2").wstring();
    auto done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            if (FAILED(result) || !environment) {
                fail(missing_runtime(FAILED(result) ? result : E_FAIL));
                return S_OK;
            }
            environment_ = ComPtr<ICoreWebView2Environment>(environment);
            if (config_.setup)
                if (auto ok = config_.setup(*this); !ok) fail(ok.error());
            return S_OK;
        });
    const auto options = environment_options();
    const HRESULT started = loader_.create_environment(nullptr, profile.empty() ? nullptr : profile.c_str(),
                                                       options.get(), done.get());
    if (FAILED(started)) fail(missing_runtime(started));
}

void ShellWindow::serve_asset(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    CoTaskString uri;
    if (FAILED(args->get_Request(request.out())) || !request || FAILED(request->get_Uri(uri.out())) || !uri.text)
        return;
    auto url = parse_url(utf8(uri.text));
    // Ours only at our own origin; anything else under the scheme is not found.
    std::optional<ServedAsset> served;
    if (url && url->origin() == asset_origin) served = app_.assets().serve(url->path);
    ComPtr<IStream> body;
    std::wstring headers;
    int status = 404;
    const wchar_t* reason = L"Not Found";
    if (served) {
        *body.out() = SHCreateMemStream(reinterpret_cast<const BYTE*>(served->body.data()), UINT(served->body.size()));
        headers = L"Content-Type: " + wide(served->mime) + L"\r\nContent-Security-Policy: " +
                  wide(served->content_security_policy);
        status = 200;
        reason = L"OK";
    }
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(app_.environment()->CreateWebResourceResponse(body.get(), status, reason, headers.c_str(),
                                                                 response.out())))
        args->put_Response(response.get());
}

}  // namespace brivane::platform::win32
