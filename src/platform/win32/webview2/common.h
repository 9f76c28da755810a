// What every group of our WebView2 declarations shares: the system headers,
// the enumerations the shell passes, the interfaces named but never called,
// and the helpers for asking an object for another of its interfaces.
//
// Declared by us from the published WebView2 reference; every layout, IID
// and argument type was checked against the SDK 1.0.2849.39 WebView2.h.
// These are binary interfaces: the order of the virtual functions is the
// order of the slots, IUnknown's three first, then each base interface's.
#pragma once

#include <windows.h>
#include <eventtoken.h>
#include <oaidl.h>
#include <objidl.h>

#include <cstdint>

namespace brivane::platform::win32::webview2 {

// Enumerations travel as 32-bit integers.
enum WebResourceContext : int32_t {
    web_resource_context_all = 0,
    web_resource_context_document = 1,
    web_resource_context_stylesheet = 2,
    web_resource_context_image = 3,
    web_resource_context_media = 4,
    web_resource_context_font = 5,
    web_resource_context_script = 6,
    web_resource_context_xml_http_request = 7,
    web_resource_context_fetch = 8,
    web_resource_context_other = 16,
};

enum WebErrorStatus : int32_t {
    web_error_status_unknown = 0,
    web_error_status_operation_canceled = 14,
};

// Only ever passed through slots the shell has no use for.
enum MoveFocusReason : int32_t {};
enum CapturePreviewImageFormat : int32_t {};
enum HostResourceAccessKind : int32_t {};

// The interfaces we declare.
struct ICoreWebView2Environment;
struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2EnvironmentOptions4;
struct ICoreWebView2CustomSchemeRegistration;
struct ICoreWebView2Controller;
struct ICoreWebView2;
struct ICoreWebView2_2;
struct ICoreWebView2_3;
struct ICoreWebView2_4;
struct ICoreWebView2Frame;
struct ICoreWebView2Frame2;
struct ICoreWebView2Settings;
struct ICoreWebView2Deferral;
struct ICoreWebView2WindowFeatures;
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2ContentLoadingEventArgs;
struct ICoreWebView2SourceChangedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2FrameCreatedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2DOMContentLoadedEventArgs;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2ContentLoadingEventHandler;
struct ICoreWebView2SourceChangedEventHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2WindowCloseRequestedEventHandler;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2FrameCreatedEventHandler;
struct ICoreWebView2FrameDestroyedEventHandler;
struct ICoreWebView2FrameWebMessageReceivedEventHandler;
struct ICoreWebView2FrameNavigationStartingEventHandler;
struct ICoreWebView2FrameNavigationCompletedEventHandler;
struct ICoreWebView2FrameContentLoadingEventHandler;
struct ICoreWebView2FrameDOMContentLoadedEventHandler;
struct ICoreWebView2DOMContentLoadedEventHandler;

// Named by slots the shell never calls; left incomplete on purpose.
struct ICoreWebView2NewBrowserVersionAvailableEventHandler;
struct ICoreWebView2ZoomFactorChangedEventHandler;
struct ICoreWebView2MoveFocusRequestedEventHandler;
struct ICoreWebView2FocusChangedEventHandler;
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
struct ICoreWebView2HistoryChangedEventHandler;
struct ICoreWebView2ScriptDialogOpeningEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2ProcessFailedEventHandler;
struct ICoreWebView2CapturePreviewCompletedHandler;
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler;
struct ICoreWebView2DevToolsProtocolEventReceiver;
struct ICoreWebView2DocumentTitleChangedEventHandler;
struct ICoreWebView2ContainsFullScreenElementChangedEventHandler;
struct ICoreWebView2WebResourceResponseReceivedEventHandler;
struct ICoreWebView2CookieManager;
struct ICoreWebView2TrySuspendCompletedHandler;
struct ICoreWebView2DownloadStartingEventHandler;
struct ICoreWebView2FrameNameChangedEventHandler;
struct ICoreWebView2HttpResponseHeaders;
struct ICoreWebView2HttpHeadersCollectionIterator;

// Each declared interface carries its IID as `iid`.
template <class T>
HRESULT query(IUnknown* object, T** out) {
    *out = nullptr;
    return object->QueryInterface(T::iid, reinterpret_cast<void**>(out));
}

// Strings handed out by WebView2 (every LPWSTR out-argument) are the
// caller's to free with CoTaskMemFree.
struct CoTaskString {
    LPWSTR text = nullptr;
    CoTaskString() = default;
    CoTaskString(const CoTaskString&) = delete;
    CoTaskString& operator=(const CoTaskString&) = delete;
    ~CoTaskString() { CoTaskMemFree(text); }
    LPWSTR* out() {
        CoTaskMemFree(text);
        text = nullptr;
        return &text;
    }
};

}  // namespace brivane::platform::win32::webview2
