// The callbacks the caller implements: completion handlers of the web
// view's asynchronous calls, and a handler per event. Each has IUnknown's
// three slots and Invoke. IIDs and arguments as in the SDK 1.0.2849.39
// WebView2.h.
#pragma once

#include "platform/win32/webview2/common.h"

namespace brivane::platform::win32::webview2 {

#define BRIVANE_WV2_HANDLER(name, sender, args, d1, d2, d3, ...)                     \
    struct name : IUnknown {                                                         \
        static constexpr IID iid{d1, d2, d3, {__VA_ARGS__}};                         \
        virtual HRESULT STDMETHODCALLTYPE Invoke(sender* from, args* arguments) = 0; \
    }

// Invoke(error, the script's id) and Invoke(error, the result as JSON).
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
    static constexpr IID iid{0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR id) = 0;
};
struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
    static constexpr IID iid{0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR result_json) = 0;
};

// Raised by the web view.
BRIVANE_WV2_HANDLER(ICoreWebView2NavigationStartingEventHandler, ICoreWebView2,
                    ICoreWebView2NavigationStartingEventArgs, 0x9adbe429, 0xf36d, 0x432b, 0x9d, 0xdc, 0xf8,
                    0x88, 0x1f, 0xbd, 0x76, 0xe3);
BRIVANE_WV2_HANDLER(ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2,
                    ICoreWebView2NavigationCompletedEventArgs, 0xd33a35bf, 0x1c49, 0x4f98, 0x93, 0xab, 0x00,
                    0x6e, 0x05, 0x33, 0xfe, 0x1c);
BRIVANE_WV2_HANDLER(ICoreWebView2ContentLoadingEventHandler, ICoreWebView2, ICoreWebView2ContentLoadingEventArgs,
                    0x364471e7, 0xf2be, 0x4910, 0xbd, 0xba, 0xd7, 0x20, 0x77, 0xd5, 0x1c, 0x4b);
BRIVANE_WV2_HANDLER(ICoreWebView2SourceChangedEventHandler, ICoreWebView2, ICoreWebView2SourceChangedEventArgs,
                    0x3c067f9f, 0x5388, 0x4772, 0x8b, 0x48, 0x79, 0xf7, 0xef, 0x1a, 0xb3, 0x7c);
BRIVANE_WV2_HANDLER(ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2,
                    ICoreWebView2WebMessageReceivedEventArgs, 0x57213f19, 0x00e6, 0x49fa, 0x8e, 0x07, 0x89, 0x8e,
                    0xa0, 0x1e, 0xcb, 0xd2);
BRIVANE_WV2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2,
                    ICoreWebView2NewWindowRequestedEventArgs, 0xd4c185fe, 0xc81c, 0x4989, 0x97, 0xaf, 0x2d, 0x3f,
                    0xa7, 0xab, 0x56, 0x51);
// Its arguments are a bare IUnknown.
BRIVANE_WV2_HANDLER(ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2, IUnknown, 0x5c19e9e0, 0x092f,
                    0x486b, 0xaf, 0xfa, 0xca, 0x82, 0x31, 0x91, 0x30, 0x39);
BRIVANE_WV2_HANDLER(ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2,
                    ICoreWebView2WebResourceRequestedEventArgs, 0xab00b74c, 0x15f1, 0x4646, 0x80, 0xe8, 0xe7,
                    0x63, 0x41, 0xd2, 0x5d, 0x71);
BRIVANE_WV2_HANDLER(ICoreWebView2DOMContentLoadedEventHandler, ICoreWebView2, ICoreWebView2DOMContentLoadedEventArgs,
                    0x4bac7e9c, 0x199e, 0x49ed, 0x87, 0xed, 0x24, 0x93, 0x03, 0xac, 0xf0, 0x19);
BRIVANE_WV2_HANDLER(ICoreWebView2FrameCreatedEventHandler, ICoreWebView2, ICoreWebView2FrameCreatedEventArgs,
                    0x38059770, 0x9baa, 0x11eb, 0xa8, 0xb3, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03);

// Raised by a frame, the frame as sender.
BRIVANE_WV2_HANDLER(ICoreWebView2FrameDestroyedEventHandler, ICoreWebView2Frame, IUnknown, 0x59dd7b4c, 0x9baa,
                    0x11eb, 0xa8, 0xb3, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03);
BRIVANE_WV2_HANDLER(ICoreWebView2FrameWebMessageReceivedEventHandler, ICoreWebView2Frame,
                    ICoreWebView2WebMessageReceivedEventArgs, 0xe371e005, 0x6d1d, 0x4517, 0x93, 0x4b, 0xa8, 0xf1,
                    0x62, 0x9c, 0x62, 0xa5);
BRIVANE_WV2_HANDLER(ICoreWebView2FrameNavigationStartingEventHandler, ICoreWebView2Frame,
                    ICoreWebView2NavigationStartingEventArgs, 0xe79908bf, 0x2d5d, 0x4968, 0x83, 0xdb, 0x26, 0x3f,
                    0xea, 0x2c, 0x1d, 0xa3);
BRIVANE_WV2_HANDLER(ICoreWebView2FrameNavigationCompletedEventHandler, ICoreWebView2Frame,
                    ICoreWebView2NavigationCompletedEventArgs, 0x609302ad, 0x0e36, 0x4f9a, 0xa2, 0x10, 0x6a, 0x45,
                    0x27, 0x28, 0x42, 0xa9);
BRIVANE_WV2_HANDLER(ICoreWebView2FrameContentLoadingEventHandler, ICoreWebView2Frame,
                    ICoreWebView2ContentLoadingEventArgs, 0x0d6156f2, 0xd332, 0x49a7, 0x9e, 0x03, 0x7d, 0x8f, 0x2f,
                    0xee, 0xee, 0x54);
BRIVANE_WV2_HANDLER(ICoreWebView2FrameDOMContentLoadedEventHandler, ICoreWebView2Frame,
                    ICoreWebView2DOMContentLoadedEventArgs, 0x38d9520d, 0x340f, 0x4d1e, 0xa7, 0x75, 0x43, 0xfc,
                    0xe9, 0x75, 0x36, 0x83);

#undef BRIVANE_WV2_HANDLER

}  // namespace brivane::platform::win32::webview2
