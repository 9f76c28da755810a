// The web view: ICoreWebView2 and its versions 2 to 4 in one table, each
// version's slots after all of its base's.
#include "model.h"

namespace brivane::standin::webview2 {
namespace {

using Token = int64_t;

// Every event's add_ and remove_, each pair functions of their own.
template <Name name>
struct Event {
    // The table slot calls this as a plain function with the object as its first argument, the way
    // a COM method is called. The event name is the template argument, so each event gets a
    // function and a handler list of its own: Event<"FrameCreated"> uses that key and records
    // "add_FrameCreated".
    static HRESULT STDMETHODCALLTYPE add(WebView* self, void* handler, Token* token) {
        HRESULT result =
            self->owner->handlers[name.text].add(self, (std::string("add_") + name.text).c_str(), handler, token);
        // The handler list is called first, so its result is replaced by the closed view's error
        // only afterwards.
        return closed_or(*self->owner, result);
    }
    static HRESULT STDMETHODCALLTYPE remove(WebView* self, Token token) {
        return self->owner->handlers[name.text].remove(self, (std::string("remove_") + name.text).c_str(), token);
    }
};
// The # turns the bare name into the template's string argument, and the comma yields two slots,
// add_ before remove_, which is the order the table needs.
#define BRIVANE_STANDIN_EVENT(name)                             \
    reinterpret_cast<void*>(&Event<#name>::add), reinterpret_cast<void*>(&Event<#name>::remove)

// Names the document a script or message is meant for, as text for the record line. Id 0 means
// nothing has committed yet; a navigation still pending does not count.
std::string document_text(const View& view) {
    if (!view.document) return "no document";
    return "document " + std::to_string(view.document) + " " + utf8(view.source.c_str());
}

// The settings object is a member of the view, not a new allocation: each call hands out the same
// one, with a reference the caller must release.
HRESULT STDMETHODCALLTYPE settings(WebView* self, void** out) {
    note_call(self, "get_Settings");
    *out = &self->owner->settings;
    add_ref(&self->owner->settings);
    return closed_or(*self->owner, S_OK);
}
// Reads about:blank until a first document has committed, even while a navigation is pending. The
// caller gets a copy and frees it.
HRESULT STDMETHODCALLTYPE source(WebView* self, LPWSTR* out) {
    note_call(self, "get_Source");
    *out = task_copy(self->owner->document ? self->owner->source : L"about:blank");
    return closed_or(*self->owner, S_OK);
}

// The shell's own navigations start from the message loop, as WebView2's do.
HRESULT navigate_later(WebView* self, const char* name, const std::wstring& uri, const std::string& shown) {
    note_call(self, name, shown);
    if (self->owner->closed) return closed_or(*self->owner, S_OK);
    // The queued lambda keeps the view's number and its own copy of the address: by the time the
    // loop runs it, the view may be closed and the caller's string gone.
    int number = self->owner->number;
    later([number, uri] {
        View* v = view(number);
        // A start that was cancelled ends here without a commit. With auto-commit off the
        // navigation stays pending until the test commits it.
        if (v && !v->closed && start_navigation(*v, uri, false, false) && model().auto_commit) commit(*v);
    });
    // S_OK means only that the navigation was queued; whether it is cancelled shows later, through
    // the events.
    return S_OK;
}
HRESULT STDMETHODCALLTYPE navigate(WebView* self, LPCWSTR uri) {
    // Refused before anything is recorded, so a null address leaves no line.
    if (!uri) return E_INVALIDARG;
    return navigate_later(self, "Navigate", uri, utf8(uri));
}
// The markup goes into the record only; the view itself just navigates to about:blank.
HRESULT STDMETHODCALLTYPE navigate_to_string(WebView* self, LPCWSTR html) {
    return navigate_later(self, "NavigateToString", L"about:blank", utf8(html));
}
// A reload is a full navigation to the current address, so it can be cancelled or stay pending
// like any other.
HRESULT STDMETHODCALLTYPE reload(WebView* self) {
    return navigate_later(self, "Reload", self->owner->source, "");
}
// Recorded only: a pending navigation stays pending.
HRESULT STDMETHODCALLTYPE stop(WebView* self) {
    note_call(self, "Stop");
    return closed_or(*self->owner, S_OK);
}

// Ids come from one counter shared by all views. A closed view still uses one up, but the script
// is not kept and the handler is not called.
HRESULT STDMETHODCALLTYPE add_script(WebView* self, LPCWSTR script, void* handler) {
    std::wstring id = std::to_wstring(model().next_script++);
    note_call(self, "AddScriptToExecuteOnDocumentCreated", utf8(id.c_str()) + " " + utf8(script));
    if (self->owner->closed) return closed_or(*self->owner, S_OK);
    self->owner->scripts.push_back({id, script ? script : L""});
    complete_later(handler, id);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE remove_script(WebView* self, LPCWSTR id) {
    note_call(self, "RemoveScriptToExecuteOnDocumentCreated", utf8(id));
    auto& scripts = self->owner->scripts;
    // A null or unknown id removes nothing and is no error.
    std::erase_if(scripts, [&](const Script& s) { return id && s.id == id; });
    return closed_or(*self->owner, S_OK);
}
// No script runs: the handler is given the JSON text null, whatever the script was.
HRESULT STDMETHODCALLTYPE execute_script(WebView* self, LPCWSTR script, void* handler) {
    note_call(self, "ExecuteScript", utf8(script) + " in " + document_text(*self->owner));
    if (self->owner->closed) return closed_or(*self->owner, S_OK);
    complete_later(handler, L"null");
    return S_OK;
}
// The document is read at the time of the call, so a message posted while a navigation is pending
// is recorded against the old document.
HRESULT STDMETHODCALLTYPE post_json(WebView* self, LPCWSTR json) {
    note_call(self, "PostWebMessageAsJson", utf8(json) + " to " + document_text(*self->owner));
    return closed_or(*self->owner, S_OK);
}
HRESULT STDMETHODCALLTYPE post_string(WebView* self, LPCWSTR text) {
    note_call(self, "PostWebMessageAsString", utf8(text) + " to " + document_text(*self->owner));
    return closed_or(*self->owner, S_OK);
}
HRESULT STDMETHODCALLTYPE open_dev_tools(WebView* self) {
    note_call(self, "OpenDevToolsWindow");
    return closed_or(*self->owner, S_OK);
}
// Filters are kept as given, duplicates included. A null pattern is recorded first and then
// refused.
HRESULT STDMETHODCALLTYPE add_filter(WebView* self, LPCWSTR uri, int32_t context) {
    note_call(self, "AddWebResourceRequestedFilter", utf8(uri) + " " + std::to_string(context));
    if (!uri) return E_INVALIDARG;
    self->owner->filters.push_back({uri, context});
    return closed_or(*self->owner, S_OK);
}
HRESULT STDMETHODCALLTYPE remove_filter(WebView* self, LPCWSTR uri, int32_t context) {
    note_call(self, "RemoveWebResourceRequestedFilter", utf8(uri) + " " + std::to_string(context));
    // Pattern and context must both be equal, and the pattern is compared as text, not as a
    // wildcard. Duplicates go together.
    std::erase_if(self->owner->filters,
                  [&](const Filter& f) { return uri && f.pattern == uri && f.context == context; });
    return closed_or(*self->owner, S_OK);
}

// Callers reach a method by its position, so the order here is the contract: a slot moved or left
// out sends every later call to the wrong function. One table can answer for all four interface
// ids because each version only appends to the one before.
void* const webview_table[] = {
    BRIVANE_STANDIN_UNKNOWN("ICoreWebView2", &iid_webview, &iid_webview_2, &iid_webview_3, &iid_webview_4),
    // ICoreWebView2
    used<"get_Settings">(&settings),
    used<"get_Source">(&source),
    used<"Navigate">(&navigate),
    used<"NavigateToString">(&navigate_to_string),
    BRIVANE_STANDIN_EVENT(NavigationStarting),
    BRIVANE_STANDIN_EVENT(ContentLoading),
    BRIVANE_STANDIN_EVENT(SourceChanged),
    BRIVANE_STANDIN_EVENT(HistoryChanged),
    BRIVANE_STANDIN_EVENT(NavigationCompleted),
    BRIVANE_STANDIN_EVENT(FrameNavigationStarting),
    BRIVANE_STANDIN_EVENT(FrameNavigationCompleted),
    BRIVANE_STANDIN_EVENT(ScriptDialogOpening),
    BRIVANE_STANDIN_EVENT(PermissionRequested),
    BRIVANE_STANDIN_EVENT(ProcessFailed),
    used<"AddScriptToExecuteOnDocumentCreated">(&add_script),
    used<"RemoveScriptToExecuteOnDocumentCreated">(&remove_script),
    used<"ExecuteScript">(&execute_script),
    unused<"CapturePreview", int32_t, IStream*, void*>(),
    used<"Reload">(&reload),
    used<"PostWebMessageAsJson">(&post_json),
    used<"PostWebMessageAsString">(&post_string),
    BRIVANE_STANDIN_EVENT(WebMessageReceived),
    unused<"CallDevToolsProtocolMethod", LPCWSTR, LPCWSTR, void*>(),
    unused<"get_BrowserProcessId", UINT32*>(),
    unused<"get_CanGoBack", BOOL*>(),
    unused<"get_CanGoForward", BOOL*>(),
    unused<"GoBack">(),
    unused<"GoForward">(),
    unused<"GetDevToolsProtocolEventReceiver", LPCWSTR, void**>(),
    used<"Stop">(&stop),
    BRIVANE_STANDIN_EVENT(NewWindowRequested),
    BRIVANE_STANDIN_EVENT(DocumentTitleChanged),
    unused<"get_DocumentTitle", LPWSTR*>(),
    unused<"AddHostObjectToScript", LPCWSTR, VARIANT*>(),
    unused<"RemoveHostObjectFromScript", LPCWSTR>(),
    used<"OpenDevToolsWindow">(&open_dev_tools),
    BRIVANE_STANDIN_EVENT(ContainsFullScreenElementChanged),
    unused<"get_ContainsFullScreenElement", BOOL*>(),
    BRIVANE_STANDIN_EVENT(WebResourceRequested),
    used<"AddWebResourceRequestedFilter">(&add_filter),
    used<"RemoveWebResourceRequestedFilter">(&remove_filter),
    BRIVANE_STANDIN_EVENT(WindowCloseRequested),
    // ICoreWebView2_2
    BRIVANE_STANDIN_EVENT(WebResourceResponseReceived),
    unused<"NavigateWithWebResourceRequest", void*>(),
    BRIVANE_STANDIN_EVENT(DOMContentLoaded),
    unused<"get_CookieManager", void**>(),
    unused<"get_Environment", void**>(),
    // ICoreWebView2_3
    unused<"TrySuspend", void*>(),
    unused<"Resume">(),
    unused<"get_IsSuspended", BOOL*>(),
    unused<"SetVirtualHostNameToFolderMapping", LPCWSTR, LPCWSTR, int32_t>(),
    unused<"ClearVirtualHostNameToFolderMapping", LPCWSTR>(),
    // ICoreWebView2_4
    BRIVANE_STANDIN_EVENT(FrameCreated),
    BRIVANE_STANDIN_EVENT(DownloadStarting),
};
// IUnknown's 3 slots, then 58, 7, 5 and 4 for the versions, 77 in all; an event counts as two.
// This catches a missing or extra slot, but not two that changed places.
static_assert(std::size(webview_table) == 3 + 58 + 7 + 5 + 4);

}  // namespace

// The table is static and constant, so the pointer stays good for as long as the module is loaded.
void* const* webview_slots() { return webview_table; }

}  // namespace brivane::standin::webview2
