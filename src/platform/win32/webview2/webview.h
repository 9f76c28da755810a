// The web view itself (ICoreWebView2, and the versions up to the one that
// reports frames) and its frames. Layouts as in the SDK 1.0.2849.39
// WebView2.h; a later version's slots follow all of its base's.
#pragma once

#include "platform/win32/webview2/common.h"

namespace brivane::platform::win32::webview2 {

#define BRIVANE_WV2_EVENT(name, handler)                                                        \
    virtual HRESULT STDMETHODCALLTYPE add_##name(handler* on, EventRegistrationToken* token) = 0; \
    virtual HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken token) = 0

struct ICoreWebView2 : IUnknown {
    static constexpr IID iid{0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    // The top document's address (the committed one once SourceChanged ran).
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
    BRIVANE_WV2_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler);
    BRIVANE_WV2_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler);
    BRIVANE_WV2_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler);
    BRIVANE_WV2_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler);
    BRIVANE_WV2_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler);
    BRIVANE_WV2_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler);
    BRIVANE_WV2_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler);
    BRIVANE_WV2_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler);
    BRIVANE_WV2_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler);
    BRIVANE_WV2_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler);
    // Runs in every document and frame created from now on, before its own
    // scripts; the handler receives the id RemoveScript... takes.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
    // Runs in whatever top document is current when it arrives.
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                                    ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE CapturePreview(CapturePreviewImageFormat format, IStream* image,
                                                     ICoreWebView2CapturePreviewCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
    // To the top document, whichever it is by then.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
    // Raised for the top document's postMessage only.
    BRIVANE_WV2_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler);
    virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
        LPCWSTR method, LPCWSTR parameters_json, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* pid) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can) = 0;
    virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
        LPCWSTR event, ICoreWebView2DevToolsProtocolEventReceiver** receiver) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    BRIVANE_WV2_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler);
    BRIVANE_WV2_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler);
    virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
    BRIVANE_WV2_EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler);
    virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains) = 0;
    // Raised for requests matching a filter added below.
    BRIVANE_WV2_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler);
    // `uri` may hold '*' wildcards.
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext context) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext context) = 0;
    // A page's window.close().
    BRIVANE_WV2_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler);
};

struct ICoreWebView2_2 : ICoreWebView2 {
    static constexpr IID iid{0x9e8f0cf8, 0xe670, 0x4b5e, {0xb2, 0xbc, 0x73, 0xe0, 0x61, 0xe3, 0x18, 0x4c}};
    BRIVANE_WV2_EVENT(WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler);
    virtual HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest* request) = 0;
    BRIVANE_WV2_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler);
    virtual HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager** manager) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) = 0;
};

struct ICoreWebView2_3 : ICoreWebView2_2 {
    static constexpr IID iid{0xa0d6df20, 0x3b92, 0x416d, {0xaa, 0x0c, 0x43, 0x7a, 0x9c, 0x72, 0x78, 0x57}};
    virtual HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* suspended) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR host, LPCWSTR folder,
                                                                        HostResourceAccessKind access) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR host) = 0;
};

struct ICoreWebView2_4 : ICoreWebView2_3 {
    static constexpr IID iid{0x20d02d59, 0x6df2, 0x42dc, {0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02}};
    // Raised for each iframe of the top document, nested ones included.
    BRIVANE_WV2_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler);
    BRIVANE_WV2_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler);
};

// An iframe: one object for the frame's lifetime, across its navigations.
struct ICoreWebView2Frame : IUnknown {
    static constexpr IID iid{0xf1131a5e, 0x9ba9, 0x11eb, {0xa8, 0xb3, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03}};
    virtual HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) = 0;
    BRIVANE_WV2_EVENT(NameChanged, ICoreWebView2FrameNameChangedEventHandler);
    virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScriptWithOrigins(LPCWSTR name, VARIANT* object,
                                                                       UINT32 count, LPCWSTR* origins) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
    BRIVANE_WV2_EVENT(Destroyed, ICoreWebView2FrameDestroyedEventHandler);
    virtual HRESULT STDMETHODCALLTYPE IsDestroyed(BOOL* destroyed) = 0;
};

struct ICoreWebView2Frame2 : ICoreWebView2Frame {
    static constexpr IID iid{0x7a6a5834, 0xd185, 0x4dbf, {0xb6, 0x3f, 0x4a, 0x9b, 0xc4, 0x31, 0x07, 0xd4}};
    BRIVANE_WV2_EVENT(NavigationStarting, ICoreWebView2FrameNavigationStartingEventHandler);
    BRIVANE_WV2_EVENT(ContentLoading, ICoreWebView2FrameContentLoadingEventHandler);
    BRIVANE_WV2_EVENT(NavigationCompleted, ICoreWebView2FrameNavigationCompletedEventHandler);
    BRIVANE_WV2_EVENT(DOMContentLoaded, ICoreWebView2FrameDOMContentLoadedEventHandler);
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                                    ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
    // The frame's own postMessage, which the web view's event never sees.
    BRIVANE_WV2_EVENT(WebMessageReceived, ICoreWebView2FrameWebMessageReceivedEventHandler);
};

#undef BRIVANE_WV2_EVENT

}  // namespace brivane::platform::win32::webview2
