// window.open() and resource requests: their arguments, the window
// features, the request, and the deferrals that let the shell answer later.
#include "model.h"
#include "standin.h"

namespace brivane::standin::webview2 {
namespace {

inline constexpr IID iid_new_window{0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
inline constexpr IID iid_features{0x5eaf559f, 0xb46e, 0x4397, {0x88, 0x60, 0xe4, 0x22, 0xf2, 0x87, 0xff, 0x1e}};
inline constexpr IID iid_deferral{0xc10e7f7b, 0xb585, 0x46f0, {0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0}};
inline constexpr IID iid_requested{0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
inline constexpr IID iid_request{0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};

// Arguments whose outcome is read when the handlers return, or when the
// deferral one of them took completes.
struct Deferrable : Object {
    // `deferred` stays true after the deferral completes. That keeps the raising function from
    // finishing the arguments itself when a handler took and completed a deferral before
    // returning.
    bool deferred = false, finished = false;
    std::function<void()> finish;
    void finish_once() {
        if (finished) return;
        // Set before the call, so that a nested or second completion does nothing.
        finished = true;
        finish();
    }
};

// ICoreWebView2Deferral
struct Deferral : Object {
    // Holds the reference taken in defer; null once completed.
    Deferrable* of = nullptr;
};
// Ends the wait that GetDeferral began. A second call on the same deferral finds `of` null and
// fails with ERROR_INVALID_STATE.
HRESULT STDMETHODCALLTYPE complete(Deferral* self) {
    note_call(self, "Complete");
    if (!self->of) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    Deferrable* of = self->of;
    self->of = nullptr;
    // Has to run before the release, which may drop the last reference and destroy the arguments
    // that `finish` still reads.
    of->finish_once();
    release(of);
    return S_OK;
}
// Callers reach methods by position, so the rows must keep the interface's published order: three
// IUnknown slots, then its own methods. The size check below catches a missing row, but not two
// swapped ones.
void* const deferral_slots[] = {
    BRIVANE_STANDIN_UNKNOWN("ICoreWebView2Deferral", &iid_deferral),
    used<"Complete">(&complete),
};
static_assert(std::size(deferral_slots) == 3 + 1);

// Shared by both kinds of arguments. The deferral's first reference passes to the caller.
HRESULT defer(Deferrable* self, void** out) {
    note_call(self, "GetDeferral");
    if (!out) return E_POINTER;
    auto* deferral = make_transient<Deferral>(deferral_slots, "ICoreWebView2Deferral", self->view);
    deferral->of = self;
    // Keeps the arguments alive after the raising function drops its own reference, until Complete
    // gives this one back.
    add_ref(self);
    self->deferred = true;
    *out = deferral;
    return S_OK;
}

// ICoreWebView2WindowFeatures
struct Features : Object {
    BOOL has_position = FALSE, has_size = FALSE;
    UINT32 left = 0, top = 0, width = 0, height = 0;
};
// The name and the field are template arguments, so each property gets a plain function of its
// own, with the signature a slot needs, and logs under its own name.
template <Name name, class T, T Features::*field>
HRESULT STDMETHODCALLTYPE feature(Features* self, T* out) {
    note_call(self, name.text);
    *out = self->*field;
    return S_OK;
}
void* const features_slots[] = {
    BRIVANE_STANDIN_UNKNOWN("ICoreWebView2WindowFeatures", &iid_features),
    used<"get_HasPosition">(&feature<"get_HasPosition", BOOL, &Features::has_position>),
    used<"get_HasSize">(&feature<"get_HasSize", BOOL, &Features::has_size>),
    used<"get_Left">(&feature<"get_Left", UINT32, &Features::left>),
    used<"get_Top">(&feature<"get_Top", UINT32, &Features::top>),
    used<"get_Height">(&feature<"get_Height", UINT32, &Features::height>),
    used<"get_Width">(&feature<"get_Width", UINT32, &Features::width>),
    unused<"get_ShouldDisplayMenuBar", BOOL*>(),
    unused<"get_ShouldDisplayStatus", BOOL*>(),
    unused<"get_ShouldDisplayToolbar", BOOL*>(),
    unused<"get_ShouldDisplayScrollBars", BOOL*>(),
};
static_assert(std::size(features_slots) == 3 + 10);

// ICoreWebView2NewWindowRequestedEventArgs
struct NewWindow : Deferrable {
    std::wstring uri;
    void* popup = nullptr;  // what the shell put as NewWindow, AddRef'ed
    BOOL handled = FALSE;
    Features* features = nullptr;
};
// By WebView2's convention the caller frees a returned string with CoTaskMemFree, so it gets a
// copy and not the arguments' own buffer.
HRESULT STDMETHODCALLTYPE new_window_uri(NewWindow* self, LPWSTR* out) {
    note_call(self, "get_Uri");
    *out = task_copy(self->uri);
    return S_OK;
}
// Recognises the popup by comparing its address with the web views in the model, so null or a
// foreign object ends as E_INVALIDARG. The call is logged before that check, and a refused one
// shows up in the log too.
HRESULT STDMETHODCALLTYPE put_new_window(NewWindow* self, void* popup) {
    View* target = nullptr;
    for (auto& each : model().views)
        if (popup == &each->webview) target = each.get();
    note_call(self, "put_NewWindow", target ? "view " + std::to_string(target->number) : "not a stand-in web view");
    // WebView2 takes only a web view that has not navigated yet.
    if (!target || target->document || target->pending) return E_INVALIDARG;
    if (self->popup) caller_release(self->popup);
    self->popup = popup;
    caller_add_ref(popup);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE get_new_window(NewWindow* self, void** out) {
    note_call(self, "get_NewWindow");
    *out = self->popup;
    if (self->popup) caller_add_ref(self->popup);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE put_handled(NewWindow* self, BOOL handled) {
    note_call(self, "put_Handled", std::to_string(handled != 0));
    // Counts only when no popup was put: it then decides between "refused" and "left to WebView2"
    // in the log.
    self->handled = handled;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE get_handled(NewWindow* self, BOOL* out) {
    note_call(self, "get_Handled");
    *out = self->handled;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_user(NewWindow* self, BOOL* out) {
    note_call(self, "get_IsUserInitiated");
    *out = TRUE;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_deferral(NewWindow* self, void** out) { return defer(self, out); }
HRESULT STDMETHODCALLTYPE new_window_features(NewWindow* self, void** out) {
    note_call(self, "get_WindowFeatures");
    *out = self->features;
    // The caller owns this reference and may keep the features after the arguments are gone.
    add_ref(self->features);
    return S_OK;
}
void* const new_window_slots[] = {
    BRIVANE_STANDIN_UNKNOWN("ICoreWebView2NewWindowRequestedEventArgs", &iid_new_window),
    used<"get_Uri">(&new_window_uri),
    used<"put_NewWindow">(&put_new_window),
    used<"get_NewWindow">(&get_new_window),
    used<"put_Handled">(&put_handled),
    used<"get_Handled">(&get_handled),
    used<"get_IsUserInitiated">(&new_window_user),
    used<"GetDeferral">(&new_window_deferral),
    used<"get_WindowFeatures">(&new_window_features),
};
static_assert(std::size(new_window_slots) == 3 + 8);

// ICoreWebView2WebResourceRequest
struct Request : Object {
    std::wstring uri, method = L"GET";
};
HRESULT STDMETHODCALLTYPE request_uri(Request* self, LPWSTR* out) {
    note_call(self, "get_Uri");
    *out = task_copy(self->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE request_method(Request* self, LPWSTR* out) {
    note_call(self, "get_Method");
    *out = task_copy(self->method);
    return S_OK;
}
// Rows marked unused still hold their place. get_Method sits at index 5, after three IUnknown
// slots, get_Uri and put_Uri; dropping put_Uri would move it to 4 and send callers to the wrong
// function.
void* const request_slots[] = {
    BRIVANE_STANDIN_UNKNOWN("ICoreWebView2WebResourceRequest", &iid_request),
    used<"get_Uri">(&request_uri),
    unused<"put_Uri", LPCWSTR>(),
    used<"get_Method">(&request_method),
    unused<"put_Method", LPCWSTR>(),
    unused<"get_Content", IStream**>(),
    unused<"put_Content", IStream*>(),
    unused<"get_Headers", void**>(),
};
static_assert(std::size(request_slots) == 3 + 7);

// ICoreWebView2WebResourceRequestedEventArgs
struct Requested : Deferrable {
    Request* request = nullptr;
    // Owned, and null until a handler answers; null at the end counts as no response.
    Response* response = nullptr;
    int32_t context = 0;
};
HRESULT STDMETHODCALLTYPE requested_request(Requested* self, void** out) {
    note_call(self, "get_Request");
    *out = self->request;
    add_ref(self->request);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE requested_response(Requested* self, void** out) {
    note_call(self, "get_Response");
    *out = self->response;
    if (self->response) add_ref(self->response);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE put_requested_response(Requested* self, Response* response) {
    note_call(self, "put_Response");
    if (response && std::string(response->type) != "ICoreWebView2WebResourceResponse") return E_INVALIDARG;
    // Taken before the old one is released, so putting the same response twice cannot destroy it
    // in between.
    if (response) add_ref(response);
    if (self->response) release(self->response);
    self->response = response;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE requested_deferral(Requested* self, void** out) { return defer(self, out); }
HRESULT STDMETHODCALLTYPE requested_context(Requested* self, int32_t* out) {
    note_call(self, "get_ResourceContext");
    *out = self->context;
    return S_OK;
}
void* const requested_slots[] = {
    BRIVANE_STANDIN_UNKNOWN("ICoreWebView2WebResourceRequestedEventArgs", &iid_requested),
    used<"get_Request">(&requested_request),
    used<"get_Response">(&requested_response),
    used<"put_Response">(&put_requested_response),
    used<"GetDeferral">(&requested_deferral),
    used<"get_ResourceContext">(&requested_context),
};
static_assert(std::size(requested_slots) == 3 + 5);

bool matches(const wchar_t* pattern, const wchar_t* text) {
    if (*pattern == L'*') return matches(pattern + 1, text) || (*text && matches(pattern, text + 1));
    if (!*pattern) return !*text;
    return *pattern == *text && matches(pattern + 1, text + 1);
}

// One result shared by all views. Each new response overwrites it, while a request that got no
// response leaves the earlier one in place.
int last_status = 0;
std::string last_body;

}  // namespace

// Raises NewWindowRequested and acts on the outcome in `finish`, either right after the handlers
// return or when a deferral completes. Returns 1 whatever the handlers decide; the outcome shows
// in the log and in the popup's opener.
int new_window(View& view, const std::wstring& uri, bool has_position, int x, int y, int width, int height) {
    auto* args = make_transient<NewWindow>(new_window_slots, "ICoreWebView2NewWindowRequestedEventArgs", view.number);
    args->uri = uri;
    auto* features = make_transient<Features>(features_slots, "ICoreWebView2WindowFeatures", view.number);
    // One flag covers both, so a test gives position and size together or neither.
    features->has_position = features->has_size = has_position;
    features->left = x, features->top = y, features->width = width, features->height = height;
    args->features = features;
    // Gives back what the arguments own, then deletes them as their real type so that the strings
    // and the callback go too.
    args->destroy = [](Object* o) {
        auto* a = static_cast<NewWindow*>(o);
        release(a->features);
        if (a->popup) caller_release(a->popup);
        delete a;
    };
    int opener = view.number;
    // Takes the opener's number and not the view, because a deferral can complete long after this
    // function has returned. `args` is captured without a reference: a counted one would be held
    // by the object itself and keep it alive forever.
    args->finish = [args, opener] {
        std::string line = "view " + std::to_string(opener) + ": popup " + utf8(args->uri.c_str());
        // Looked up again here, since the model may have changed while a deferral was open.
        View* popup = nullptr;
        for (auto& each : model().views)
            if (args->popup == &each->webview) popup = each.get();
        if (popup) {
            note(line + " opened in view " + std::to_string(popup->number));
            // Set before the navigation starts, so the opener is already known when the popup's
            // handlers run.
            popup->opener = opener;
            // With auto-commit off the popup's navigation stays pending until the test commits it.
            // A cancelled one returns 0 and is not committed.
            if (start_navigation(*popup, args->uri, false, false) && model().auto_commit) commit(*popup);
        } else {
            note(line + (args->handled ? " refused" : " left to WebView2"));
        }
    };
    note("view " + std::to_string(opener) + ": event NewWindowRequested " + utf8(uri.c_str()));
    view.handlers["NewWindowRequested"].raise(&view.webview, args);
    if (!args->deferred) args->finish_once();
    // Drops this function's own reference. An open deferral still holds one, so the arguments live
    // on until it completes.
    release(args);
    return 1;
}

// Raises the event only if a filter matches and the scheme is http, https or registered. The
// return value tells whether it was raised, not whether a response came.
int resource_request(View& view, const std::wstring& uri, int32_t context) {
    bool filtered = std::any_of(view.filters.begin(), view.filters.end(), [&](const Filter& f) {
        // Context 0 in a filter is WebView2's "all" and matches any kind of resource.
        return (f.context == 0 || f.context == context) && matches(f.pattern.c_str(), uri.c_str());
    });
    std::wstring scheme = uri.substr(0, uri.find(L':'));
    bool known = scheme == L"http" || scheme == L"https" ||
                 std::any_of(model().schemes.begin(), model().schemes.end(),
                             [&](const Scheme& s) { return s.name == scheme; });
    std::string where = "view " + std::to_string(view.number) + ": ";
    if (!filtered || !known) {
        // When both conditions fail, the log names the scheme.
        note(where + "request " + utf8(uri.c_str()) + (known ? " matches no filter" : " of an unregistered scheme"));
        return 0;
    }
    auto* args = make_transient<Requested>(requested_slots, "ICoreWebView2WebResourceRequestedEventArgs", view.number);
    args->request = make_transient<Request>(request_slots, "ICoreWebView2WebResourceRequest", view.number);
    args->request->uri = uri;
    args->context = context;
    args->destroy = [](Object* o) {
        auto* a = static_cast<Requested*>(o);
        release(a->request);
        if (a->response) release(a->response);
        delete a;
    };
    int number = view.number;
    // The address is copied and the view kept as a number, since this may run after the caller's
    // arguments are gone.
    args->finish = [args, number, uri] {
        if (!args->response) {
            note("view " + std::to_string(number) + ": no response for " + utf8(uri.c_str()));
            return;
        }
        keep_response(number, uri, args->response);
    };
    note(where + "event WebResourceRequested " + utf8(uri.c_str()));
    view.handlers["WebResourceRequested"].raise(&view.webview, args);
    if (!args->deferred) args->finish_once();
    release(args);
    return 1;
}

// Copies out what the test will ask for, so nothing here needs the response to stay alive
// afterwards. A response without content counts as an empty body.
void keep_response(int view, const std::wstring& uri, Response* response) {
    std::string body;
    if (response->content) {
        LARGE_INTEGER start{};
        // The stream may stand anywhere after the shell filled it, so reading starts from the
        // beginning.
        response->content->Seek(start, STREAM_SEEK_SET, nullptr);
        char chunk[4096];
        ULONG got = 0;
        // Stops on a failed or empty read: 5000 bytes arrive as 4096, then 904, then 0. The limit
        // of 4096 rounds caps the body at 16 MiB, so an endless stream cannot hang the test.
        for (int i = 0; i < 4096 && SUCCEEDED(response->content->Read(chunk, sizeof chunk, &got)) && got; ++i)
            body.append(chunk, got);
    }
    last_status = response->status;
    last_body = body;
    note("view " + std::to_string(view) + ": response " + utf8(uri.c_str()) + " " + std::to_string(response->status) +
         " " + utf8(response->reason.c_str()) + " " + std::to_string(body.size()) + " bytes (" +
         utf8(response->headers.c_str()) + ")");
}

}  // namespace brivane::standin::webview2

// Returns the full body length even when the copy is cut, so the caller can tell. With "hello" and
// a size of 4 the buffer gets "hel" and a terminator, and the result is 5. The body may contain
// zero bytes, so trust the length over the terminator.
extern "C" size_t standin_last_response(int* status, char* body, size_t size) {
    using namespace brivane::standin::webview2;
    if (status) *status = last_status;
    // A size of 0 must be kept out, because size - 1 would wrap around to a huge count.
    if (body && size) {
        size_t n = std::min(size - 1, last_body.size());
        std::copy_n(last_body.data(), n, body);
        body[n] = '\0';
    }
    return last_body.size();
}
