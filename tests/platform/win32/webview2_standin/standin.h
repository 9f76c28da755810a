// A stand-in WebView2 for the tests: a WebView2Loader.dll of our own whose
// environment, controllers, web views, frames and event arguments follow
// the published slot layout, record every call made into them, and raise
// the events a test scripts through the functions below.
//
// Web views are numbered from 1 in the order their controllers were made;
// frames are numbered across all views; a document is known by the id of
// the navigation that committed it. Events are raised on the thread that
// made the environment, from its message loop: a scripting call made on
// another thread waits (at most 5 s) until that loop has run it. Calls
// return -1 when there is no such view, frame or pending navigation, and
// -2 or -3 when the UI thread did not take the call or does not exist.
//
// Record lines: "<where>: <interface>.<method> <arguments>" for each call
// made into the stand-in, <where> being "view N" or "view N frame F" (and
// absent for the environment), and plain sentences for what it did:
// "view 1: event NavigationStarting 3 https://a.test/ (cancelled)",
// "view 1: document 3 https://a.test/ runs scripts 1 2",
// "view 1: ICoreWebView2.PostWebMessageAsJson {...} to document 3 https://a.test/".
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#ifdef BRIVANE_WEBVIEW2_STANDIN_BUILD
#define BRIVANE_STANDIN_API __declspec(dllexport)
#else
#define BRIVANE_STANDIN_API __declspec(dllimport)
#endif

extern "C" {

// The record, lines ending in '\n'; returns its full length.
BRIVANE_STANDIN_API size_t standin_calls(char* out, size_t size);
BRIVANE_STANDIN_API void standin_clear_calls();
// Waits (pumping messages when on the UI thread) until a line contains
// `text`; 1 when one did.
BRIVANE_STANDIN_API int standin_wait_for(const char* text, int milliseconds);

// Whether a WebView2 runtime is "installed" (default yes; no when the
// environment variable WEBVIEW2_STANDIN_RUNTIME is "absent").
BRIVANE_STANDIN_API void standin_set_runtime_present(int present);
// Whether a navigation the shell starts (Navigate, a popup's first) commits
// by itself once NavigationStarting let it through; default yes.
BRIVANE_STANDIN_API void standin_set_auto_commit(int on);

BRIVANE_STANDIN_API int standin_view_count();
BRIVANE_STANDIN_API HWND standin_parent_window(int view);
// The view whose window.open() made this one; 0 for none.
BRIVANE_STANDIN_API int standin_opener(int view);
// The committed top document's navigation id, 0 before the first.
BRIVANE_STANDIN_API uint64_t standin_document(int view);

// The page starts a navigation of the top document (a link, location=...):
// NavigationStarting with a new id; returns it, or 0 when cancelled (then
// NavigationCompleted reports the failure). It stays pending until committed
// or replaced by the next one, which fails it ("navigation 3 replaced").
BRIVANE_STANDIN_API uint64_t standin_start_navigation(int view, const wchar_t* uri, int user_initiated);
// The pending navigation is redirected: NavigationStarting again, same id,
// IsRedirected; 1 when still pending, 0 when cancelled.
BRIVANE_STANDIN_API int standin_redirect(int view, const wchar_t* uri);
// The pending navigation commits, replacing the document and its frames:
// frames' Destroyed, SourceChanged, ContentLoading, then NavigationCompleted.
BRIVANE_STANDIN_API int standin_commit(int view);
// Both of the above at once: the new document's id, 0 when cancelled.
BRIVANE_STANDIN_API uint64_t standin_navigate(int view, const wchar_t* uri);
// history.pushState: a new address, the same document (SourceChanged, not
// a new document).
BRIVANE_STANDIN_API int standin_same_document(int view, const wchar_t* uri);

// window.chrome.webview.postMessage from the top document (frame 0) or from
// a frame; its Source is the sender's address. A string (as_string) or JSON.
// Returns how many handlers it reached: the top document's reach the web
// view's WebMessageReceived, a frame's only that frame's.
BRIVANE_STANDIN_API int standin_message(int view, int frame, const wchar_t* message, int as_string);

// An iframe appears in the top document: FrameCreated; returns its number.
BRIVANE_STANDIN_API int standin_add_frame(int view, const wchar_t* uri);
// The frame navigates: its NavigationStarting (and the web view's
// FrameNavigationStarting), then, unless cancelled, its ContentLoading and
// NavigationCompleted. 1 when it committed.
BRIVANE_STANDIN_API int standin_navigate_frame(int view, int frame, const wchar_t* uri);
BRIVANE_STANDIN_API int standin_remove_frame(int view, int frame);

// window.open(uri, "", features): NewWindowRequested with those window
// features (has_position 0: none asked). Returns 1 once raised; the outcome
// is recorded when the handler returns or its deferral completes:
// "view 1: popup https://b.test/ opened in view 2", "... refused" (handled,
// no new window) or "... left to WebView2" (not handled).
BRIVANE_STANDIN_API int standin_new_window(int view, const wchar_t* uri, int has_position, int x, int y,
                                           int width, int height);
// window.close() in the top document: WindowCloseRequested.
BRIVANE_STANDIN_API int standin_window_close(int view);

// The page asks for a resource: WebResourceRequested when a filter matches
// (a custom scheme must also have been registered). Returns 1 once raised,
// 0 when nothing matched; the response is recorded when given:
// "view 1: response app://x/index.html 200 OK 1234 bytes (headers)".
BRIVANE_STANDIN_API int standin_request(int view, const wchar_t* uri, int context);
// The last response's status (0 for none) and body.
BRIVANE_STANDIN_API size_t standin_last_response(int* status, char* body, size_t size);

}  // extern "C"

namespace brivane::standin::webview2 {

inline std::vector<std::string> calls() {
    std::string all(standin_calls(nullptr, 0) + 1, '\0');
    all.resize(standin_calls(all.data(), all.size()));
    std::vector<std::string> lines;
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace brivane::standin::webview2
