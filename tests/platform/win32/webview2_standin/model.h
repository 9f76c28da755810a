// The stand-in's model of web views: what each holds (documents, frames,
// scripts, filters, handlers) and the events it raises, on the UI thread.
#pragma once

#include <map>

#include "internal.h"

namespace brivane::standin::webview2 {

// The published IIDs of what the stand-in implements or asks for.
inline constexpr IID iid_unknown{0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID iid_environment{0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
inline constexpr IID iid_options4{0xac52d13f, 0x0d38, 0x475a, {0x9d, 0xca, 0x87, 0x65, 0x80, 0xd6, 0x79, 0x3e}};
inline constexpr IID iid_controller{0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
inline constexpr IID iid_webview{0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
inline constexpr IID iid_webview_2{0x9e8f0cf8, 0xe670, 0x4b5e, {0xb2, 0xbc, 0x73, 0xe0, 0x61, 0xe3, 0x18, 0x4c}};
inline constexpr IID iid_webview_3{0xa0d6df20, 0x3b92, 0x416d, {0xaa, 0x0c, 0x43, 0x7a, 0x9c, 0x72, 0x78, 0x57}};
inline constexpr IID iid_webview_4{0x20d02d59, 0x6df2, 0x42dc, {0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02}};
inline constexpr IID iid_settings{0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
inline constexpr IID iid_frame{0xf1131a5e, 0x9ba9, 0x11eb, {0xa8, 0xb3, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03}};
inline constexpr IID iid_frame_2{0x7a6a5834, 0xd185, 0x4dbf, {0xb6, 0x3f, 0x4a, 0x9b, 0xc4, 0x31, 0x07, 0xd4}};

struct Frame : Object {
    std::wstring uri;
    bool destroyed = false;
    Handlers destroyed_handlers, message_handlers, starting_handlers, loading_handlers, completed_handlers;
};

struct Script {
    std::wstring id, text;
};

struct Filter {
    std::wstring pattern;
    int32_t context;
};

struct View;
struct Controller : Object {
    View* owner = nullptr;
};
struct WebView : Object {
    View* owner = nullptr;
};
struct Settings : Object {
    View* owner = nullptr;
};

struct View {
    int number = 0;
    Controller controller;
    WebView webview;
    Settings settings;
    HWND parent = nullptr;
    HWND display = nullptr;  // shows the address, for screenshots
    bool visible = false;
    bool closed = false;
    RECT bounds{};
    int opener = 0;
    bool scripts_enabled = true, web_messages_enabled = true, dialogs_enabled = true, status_bar_enabled = true,
         dev_tools_enabled = true, context_menus_enabled = true, host_objects_allowed = true,
         zoom_control_enabled = true, error_page_enabled = true;
    // The committed top document: its navigation id and address.
    uint64_t document = 0;
    std::wstring source;
    // A navigation that started and has not committed yet.
    uint64_t pending = 0;
    std::wstring pending_uri;
    std::vector<Script> scripts;
    std::vector<Filter> filters;
    std::vector<std::unique_ptr<Frame>> frames;
    std::map<std::string, Handlers> handlers;  // by event name
};

// Made by the environment for the shell to answer a resource request with.
struct Response : Object {
    IStream* content = nullptr;
    int status = 0;
    std::wstring reason, headers;
};

struct Scheme {
    std::wstring name;
    bool secure = false, authority = false;
    std::vector<std::wstring> origins;
};

// The model, touched on the UI thread only.
struct Model {
    std::vector<std::unique_ptr<View>> views;
    std::vector<Scheme> schemes;
    std::atomic<bool> auto_commit{true};  // set from the test's thread
    uint64_t next_navigation = 1;
    int next_frame = 1;
    int next_script = 1;
};
Model& model();
View* view(int number);  // null when there is none
View& new_view(HWND parent);
Frame* frame(View& view, int number);
// The last response given, for standin_last_response.
void keep_response(int view, const std::wstring& uri, Response* response);

// Calls on a closed web view fail, as WebView2's do.
inline HRESULT closed_or(const View& view, HRESULT otherwise) {
    return view.closed ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : otherwise;
}

// Slot tables.
void* const* controller_slots();
void* const* webview_slots();
void* const* settings_slots();
void* const* frame_slots();

// Navigation: the events in the published order, for the top document.
uint64_t start_navigation(View& view, const std::wstring& uri, bool user, bool redirected);
bool commit(View& view);
// Raises `name` on the frame or web view with navigation-starting args;
// true when a handler cancelled.
bool navigation_starting(View& view, Handlers* frame_handlers, Frame* frame, const std::wstring& uri,
                         uint64_t id, bool user, bool redirected);
void navigation_completed(View& view, Frame* frame, uint64_t id, bool success);
void content_loading(View& view, Frame* frame, uint64_t id);
void source_changed(View& view, bool new_document);
// What runs in a new document: the scripts added by then.
void document_created(View& view, const char* what, const std::wstring& uri);
void frame_created(View& view, Frame& frame);
// WindowCloseRequested, a frame's Destroyed: a bare IUnknown as arguments.
void bare_event(View& view, Frame* frame, Handlers& handlers, void* sender, const char* name);
// window.open() and resource requests, with their deferrals.
int new_window(View& view, const std::wstring& uri, bool has_position, int x, int y, int width, int height);
int resource_request(View& view, const std::wstring& uri, int32_t context);
int web_message(View& view, Frame* frame, const std::wstring& source, const std::wstring& message, bool as_string);

}  // namespace brivane::standin::webview2
