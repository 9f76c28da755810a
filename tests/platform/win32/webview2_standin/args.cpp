// The arguments of the navigation, document and message events, and the
// raising of those events.
#include "model.h"

namespace brivane::standin::webview2 {
namespace {

// Builds the argument objects that WebView2 passes to event handlers and raises the events with
// them. Each kind is a struct of plain fields plus a hand-written table of function pointers laid
// out like the COM interface, so the program under test calls it as it would the real one. A
// raising function makes a transient object, fills it, runs the handlers registered on the view or
// frame, notes the event in the record and releases the object. The getters note their calls too,
// so the record shows what a handler read.
inline constexpr IID iid_starting{0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
inline constexpr IID iid_completed{0x30d68b7d, 0x20d9, 0x4752, {0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1}};
inline constexpr IID iid_loading{0x0c8a1275, 0x9b6b, 0x4901, {0x87, 0xad, 0x70, 0xdf, 0x25, 0xba, 0xfa, 0x6e}};
inline constexpr IID iid_source{0x31e0e545, 0x1dba, 0x4266, {0x89, 0x14, 0xf6, 0x38, 0x48, 0xa1, 0xf7, 0xd7}};
inline constexpr IID iid_message{0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
inline constexpr IID iid_frame_created{0x4d6e7b5e, 0x9baa, 0x11eb, {0xa8, 0xb3, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03}};

template <class T, class V>
HRESULT give(const T* self, const char* name, V* out, V value) {
    // Noted before the pointer is checked, so a call that fails with E_POINTER is in the record as
    // well.
    note_call(self, name);
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}

// ICoreWebView2NavigationStartingEventArgs
struct Starting : Object {
    std::wstring uri;
    // Of these fields a handler can change only cancel, through put_Cancel. It starts as FALSE, so
    // a navigation goes ahead unless a handler objects.
    BOOL user = FALSE, redirected = FALSE, cancel = FALSE;
    UINT64 id = 0;
};
HRESULT STDMETHODCALLTYPE starting_uri(Starting* self, LPWSTR* out) {
    // By WebView2's convention the caller frees the string it gets, so it is handed a copy and not
    // a pointer into uri.
    return give(self, "get_Uri", out, task_copy(self->uri));
}
HRESULT STDMETHODCALLTYPE starting_user(Starting* self, BOOL* out) {
    return give(self, "get_IsUserInitiated", out, self->user);
}
HRESULT STDMETHODCALLTYPE starting_redirected(Starting* self, BOOL* out) {
    return give(self, "get_IsRedirected", out, self->redirected);
}
HRESULT STDMETHODCALLTYPE starting_cancel(Starting* self, BOOL* out) {
    return give(self, "get_Cancel", out, self->cancel);
}
HRESULT STDMETHODCALLTYPE put_starting_cancel(Starting* self, BOOL cancel) {
    // The record shows 0 or 1 whatever non-zero value was passed, so a test can match on the text.
    note_call(self, "put_Cancel", std::to_string(cancel != 0));
    // Nothing stops at this point: navigation_starting looks at the flag after all the handlers
    // have run, so a later handler can still set it back.
    self->cancel = cancel;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE starting_id(Starting* self, UINT64* out) {
    return give(self, "get_NavigationId", out, self->id);
}
// The position in the table is the contract, since COM callers reach a method by its index.
// get_RequestHeaders has no behaviour here but must keep its place: after the three IUnknown
// entries it is index 6, and without it a call to get_Cancel at index 7 would land on put_Cancel.
void* const starting_slots[] = {
    BRIVANE_STANDIN_UNKNOWN("ICoreWebView2NavigationStartingEventArgs", &iid_starting),
    used<"get_Uri">(&starting_uri),
    used<"get_IsUserInitiated">(&starting_user),
    used<"get_IsRedirected">(&starting_redirected),
    unused<"get_RequestHeaders", void**>(),
    used<"get_Cancel">(&starting_cancel),
    used<"put_Cancel">(&put_starting_cancel),
    used<"get_NavigationId">(&starting_id),
};
// Three IUnknown methods plus the interface's seven. This catches a missing or extra entry, but
// not two that are swapped.
static_assert(std::size(starting_slots) == 3 + 7);

// ICoreWebView2NavigationCompletedEventArgs
struct Completed : Object {
    BOOL success = FALSE;
    int32_t status = 0;
    UINT64 id = 0;
};
HRESULT STDMETHODCALLTYPE completed_success(Completed* self, BOOL* out) {
    return give(self, "get_IsSuccess", out, self->success);
}
HRESULT STDMETHODCALLTYPE completed_status(Completed* self, int32_t* out) {
    return give(self, "get_WebErrorStatus", out, self->status);
}
HRESULT STDMETHODCALLTYPE completed_id(Completed* self, UINT64* out) {
    return give(self, "get_NavigationId", out, self->id);
}
void* const completed_slots[] = {
    BRIVANE_STANDIN_UNKNOWN("ICoreWebView2NavigationCompletedEventArgs", &iid_completed),
    used<"get_IsSuccess">(&completed_success),
    used<"get_WebErrorStatus">(&completed_status),
    used<"get_NavigationId">(&completed_id),
};
static_assert(std::size(completed_slots) == 3 + 3);

// ICoreWebView2ContentLoadingEventArgs
struct Loading : Object {
    UINT64 id = 0;
};
// Answers FALSE for every load, so these events do not present a document as an error page.
HRESULT STDMETHODCALLTYPE loading_error_page(Loading* self, BOOL* out) {
    return give(self, "get_IsErrorPage", out, FALSE);
}
HRESULT STDMETHODCALLTYPE loading_id(Loading* self, UINT64* out) {
    return give(self, "get_NavigationId", out, self->id);
}
void* const loading_slots[] = {
    BRIVANE_STANDIN_UNKNOWN("ICoreWebView2ContentLoadingEventArgs", &iid_loading),
    used<"get_IsErrorPage">(&loading_error_page),
    used<"get_NavigationId">(&loading_id),
};
static_assert(std::size(loading_slots) == 3 + 2);

// ICoreWebView2SourceChangedEventArgs
struct SourceChanged : Object {
    BOOL new_document = FALSE;
};
HRESULT STDMETHODCALLTYPE source_new_document(SourceChanged* self, BOOL* out) {
    return give(self, "get_IsNewDocument", out, self->new_document);
}
void* const source_slots[] = {
    BRIVANE_STANDIN_UNKNOWN("ICoreWebView2SourceChangedEventArgs", &iid_source),
    used<"get_IsNewDocument">(&source_new_document),
};
static_assert(std::size(source_slots) == 3 + 1);

// ICoreWebView2WebMessageReceivedEventArgs
struct Message : Object {
    // text is filled only for a message posted as a string; json is filled for both kinds.
    // web_message sets them together with is_string.
    std::wstring source, json, text;
    bool is_string = false;
};
HRESULT STDMETHODCALLTYPE message_source(Message* self, LPWSTR* out) {
    return give(self, "get_Source", out, task_copy(self->source));
}
HRESULT STDMETHODCALLTYPE message_json(Message* self, LPWSTR* out) {
    return give(self, "get_WebMessageAsJson", out, task_copy(self->json));
}
// Follows the real method, which fails with E_INVALIDARG when the page posted something other than
// a string. A handler must check the result before it uses the pointer, which is null in that
// case.
HRESULT STDMETHODCALLTYPE message_string(Message* self, LPWSTR* out) {
    note_call(self, "TryGetWebMessageAsString");
    if (!out) return E_POINTER;
    *out = self->is_string ? task_copy(self->text) : nullptr;
    return self->is_string ? S_OK : E_INVALIDARG;
}
void* const message_slots[] = {
    BRIVANE_STANDIN_UNKNOWN("ICoreWebView2WebMessageReceivedEventArgs", &iid_message),
    used<"get_Source">(&message_source),
    used<"get_WebMessageAsJson">(&message_json),
    used<"TryGetWebMessageAsString">(&message_string),
};
static_assert(std::size(message_slots) == 3 + 3);

// ICoreWebView2FrameCreatedEventArgs
struct Created : Object {
    // Borrowed: the raising function stores the address of the caller's frame and takes no
    // reference of its own.
    Frame* created = nullptr;
};
HRESULT STDMETHODCALLTYPE created_frame(Created* self, void** out) {
    // A COM getter hands out a reference that the caller releases, so one is added for it here.
    // Without it, the handler's release would take away a reference held by someone else.
    add_ref(self->created);
    // The cast makes the value a void*, the type that out points to. Otherwise give would deduce
    // two different types for V and not compile.
    return give(self, "get_Frame", out, static_cast<void*>(self->created));
}
void* const created_slots[] = {
    BRIVANE_STANDIN_UNKNOWN("ICoreWebView2FrameCreatedEventArgs", &iid_frame_created),
    used<"get_Frame">(&created_frame),
};
static_assert(std::size(created_slots) == 3 + 1);

// The bare IUnknown that WindowCloseRequested and a frame's Destroyed pass.
void* const bare_slots[] = {
    BRIVANE_STANDIN_UNKNOWN("IUnknown"),
};

std::string event_text(const View& view, const Frame* frame, const char* name) {
    std::string out = "view " + std::to_string(view.number);
    if (frame) out += " frame " + std::to_string(frame->frame);
    return out + ": event " + name;
}

std::wstring json_string(const std::wstring& text) {
    std::wstring out = L"\"";
    for (wchar_t c : text) {
        // A quote or backslash gets a backslash in front, so say "hi" becomes "say \"hi\"" with
        // its outer quotes.
        if (c == L'"' || c == L'\\') out += L'\\';
        out += c;
    }
    return out + L"\"";
}

}  // namespace

// Gives true when a handler cancelled, and the caller must then drop the navigation. When frame is
// given, frame_handlers must be too, as it is used without a check; for a top-level navigation it
// is not touched.
bool navigation_starting(View& view, Handlers* frame_handlers, Frame* frame, const std::wstring& uri, uint64_t id,
                         bool user, bool redirected) {
    auto* args = make_transient<Starting>(starting_slots, "ICoreWebView2NavigationStartingEventArgs", view.number,
                                          frame ? frame->frame : 0);
    args->uri = uri;
    args->user = user;
    args->redirected = redirected;
    args->id = id;
    if (frame) {
        // The frame's own handlers and then the view's FrameNavigationStarting handlers get the
        // same object, so the second group sees a cancel set by the first, and either can stop the
        // navigation.
        frame_handlers->raise(frame, args);
        view.handlers["FrameNavigationStarting"].raise(&view.webview, args);
    } else {
        view.handlers["NavigationStarting"].raise(&view.webview, args);
    }
    // Read before release, which may destroy the object.
    bool cancelled = args->cancel;
    // Noted after the handlers because the line tells whether they cancelled. What they recorded
    // while running therefore comes before it.
    note(event_text(view, frame, "NavigationStarting") + " " + std::to_string(id) + " " + utf8(uri.c_str()) +
         (redirected ? " (redirected)" : "") + (cancelled ? " (cancelled)" : ""));
    release(args);
    return cancelled;
}

void navigation_completed(View& view, Frame* frame, uint64_t id, bool success) {
    auto* args = make_transient<Completed>(completed_slots, "ICoreWebView2NavigationCompletedEventArgs",
                                           view.number, frame ? frame->frame : 0);
    args->success = success;
    args->status = success ? 0 : 14;  // the operation was cancelled
    args->id = id;
    // The outcome is known beforehand, so the event is noted first and the calls its handlers make
    // follow it in the record.
    note(event_text(view, frame, "NavigationCompleted") + " " + std::to_string(id) +
         (success ? " success" : " failure"));
    if (frame) {
        // As with the starting event, a frame's completion goes to the frame's handlers and then
        // to the view under a name of its own. The view's plain NavigationCompleted stays reserved
        // for the top-level document.
        frame->completed_handlers.raise(frame, args);
        view.handlers["FrameNavigationCompleted"].raise(&view.webview, args);
    } else {
        view.handlers["NavigationCompleted"].raise(&view.webview, args);
    }
    release(args);
}

void content_loading(View& view, Frame* frame, uint64_t id) {
    auto* args = make_transient<Loading>(loading_slots, "ICoreWebView2ContentLoadingEventArgs", view.number,
                                         frame ? frame->frame : 0);
    args->id = id;
    note(event_text(view, frame, "ContentLoading") + " " + std::to_string(id));
    // Goes either to the frame's handlers or to the view's, not to both: unlike the navigation
    // events, this one has no counterpart on the view for frames.
    if (frame)
        frame->loading_handlers.raise(frame, args);
    else
        view.handlers["ContentLoading"].raise(&view.webview, args);
    release(args);
}

void source_changed(View& view, bool new_document) {
    auto* args = make_transient<SourceChanged>(source_slots, "ICoreWebView2SourceChangedEventArgs", view.number);
    args->new_document = new_document;
    // The event carries no address, so the record takes it from view.source. The caller must have
    // updated that field before raising the event.
    note(event_text(view, nullptr, "SourceChanged") + " " + utf8(view.source.c_str()) +
         (new_document ? " (new document)" : " (same document)"));
    view.handlers["SourceChanged"].raise(&view.webview, args);
    release(args);
}

// Gives the number of handlers reached, so a caller can tell a message nobody listened for. A
// frame's message goes to that frame's handlers only.
int web_message(View& view, Frame* frame, const std::wstring& source, const std::wstring& message, bool as_string) {
    auto* args = make_transient<Message>(message_slots, "ICoreWebView2WebMessageReceivedEventArgs", view.number,
                                         frame ? frame->frame : 0);
    args->source = source;
    args->is_string = as_string;
    args->text = as_string ? message : L"";
    // A string message is quoted to become JSON, while any other message must already be JSON and
    // is passed on as it stands. With as_string, hi gives the text hi and the JSON "hi".
    args->json = as_string ? json_string(message) : message;
    std::string json = utf8(args->json.c_str());
    int reached = frame ? frame->message_handlers.raise(frame, args)
                        : view.handlers["WebMessageReceived"].raise(&view.webview, args);
    // Noted after raising because the line includes the number of handlers reached.
    note(event_text(view, frame, "WebMessageReceived") + " from " + utf8(source.c_str()) + " " + json + " (" +
         std::to_string(reached) + " handlers)");
    release(args);
    return reached;
}

void frame_created(View& view, Frame& frame) {
    auto* args = make_transient<Created>(created_slots, "ICoreWebView2FrameCreatedEventArgs", view.number);
    args->created = &frame;
    // The frame's number and address are noted before any handler runs, so what a handler then
    // does with the frame comes after the line that introduces it.
    note(event_text(view, nullptr, "FrameCreated") + " " + std::to_string(frame.frame) + " " + utf8(frame.uri.c_str()));
    view.handlers["FrameCreated"].raise(&view.webview, args);
    release(args);
}

// The sender and the handler list come from the caller because this serves both a view's event and
// a frame's. The name is used only in the record and does not pick the handlers.
void bare_event(View& view, Frame* frame, Handlers& handlers, void* sender, const char* name) {
    auto* args = make_transient<Object>(bare_slots, "IUnknown", view.number, frame ? frame->frame : 0);
    note(event_text(view, frame, name));
    handlers.raise(sender, args);
    release(args);
}

}  // namespace brivane::standin::webview2
