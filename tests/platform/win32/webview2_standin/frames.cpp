// A frame: ICoreWebView2Frame and ICoreWebView2Frame2 in one table.
#include "model.h"

namespace brivane::standin::webview2 {
namespace {

using Token = int64_t;

// Each of the frame's events, by the handler list it keeps.
template <Name name, Handlers Frame::*list>
struct FrameEvent {
    // Handlers::add records the call and does its own null checks; a destroyed frame then answers
    // with an invalid-state error in place of that result.
    static HRESULT STDMETHODCALLTYPE add(Frame* self, void* handler, Token* token) {
        HRESULT result = (self->*list).add(self, (std::string("add_") + name.text).c_str(), handler, token);
        return self->destroyed ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : result;
    }
    // Works after destruction too, so a caller can still take its handlers off a frame that is
    // gone.
    static HRESULT STDMETHODCALLTYPE remove(Frame* self, Token token) {
        return (self->*list).remove(self, (std::string("remove_") + name.text).c_str(), token);
    }
};
// Expands to the add slot and then the remove slot, both bound to the same list of the frame.
// Destroyed, for example, fills slots 8 and 9.
#define BRIVANE_STANDIN_FRAME_EVENT(name, list)                                   \
    reinterpret_cast<void*>(&FrameEvent<#name, &Frame::list>::add),               \
        reinterpret_cast<void*>(&FrameEvent<#name, &Frame::list>::remove)

HRESULT gone_or(const Frame* self, HRESULT otherwise) {
    return self->destroyed ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : otherwise;
}

// Names the frame and its address in the record, so a line shows which document a script or
// message was aimed at, and marks a destroyed one with "(gone)".
std::string frame_text(const Frame* self) {
    return "frame " + std::to_string(self->frame) + " " + utf8(self->uri.c_str()) + (self->destroyed ? " (gone)" : "");
}

HRESULT STDMETHODCALLTYPE name(Frame* self, LPWSTR* out) {
    note_call(self, "get_Name");
    *out = task_copy(L"");
    return gone_or(self, S_OK);
}
// Answers S_OK even for a destroyed frame, because that is the state it is there to report.
HRESULT STDMETHODCALLTYPE is_destroyed(Frame* self, BOOL* out) {
    note_call(self, "IsDestroyed");
    *out = self->destroyed;
    return S_OK;
}
// The script is recorded, not run. The handler gets the JSON text null from the message loop; on a
// destroyed frame the call fails at once and the handler is not invoked.
HRESULT STDMETHODCALLTYPE execute_script(Frame* self, LPCWSTR script, void* handler) {
    note_call(self, "ExecuteScript", utf8(script) + " in " + frame_text(self));
    if (self->destroyed) return gone_or(self, S_OK);
    complete_later(handler, L"null");
    return S_OK;
}
// Records the text as given, without parsing it as JSON or delivering it anywhere.
HRESULT STDMETHODCALLTYPE post_json(Frame* self, LPCWSTR json) {
    note_call(self, "PostWebMessageAsJson", utf8(json) + " to " + frame_text(self));
    return gone_or(self, S_OK);
}
HRESULT STDMETHODCALLTYPE post_string(Frame* self, LPCWSTR text) {
    note_call(self, "PostWebMessageAsString", utf8(text) + " to " + frame_text(self));
    return gone_or(self, S_OK);
}

// ICoreWebView2Frame2 extends ICoreWebView2Frame, so one table and one pointer serve both: slots 3
// to 10 belong to the first, 11 to 23 to the second.
void* const frame_table[] = {
    BRIVANE_STANDIN_UNKNOWN("ICoreWebView2Frame", &iid_frame, &iid_frame_2),
    // ICoreWebView2Frame
    used<"get_Name">(&name),
    unused<"add_NameChanged", void*, Token*>(),
    unused<"remove_NameChanged", Token>(),
    unused<"AddHostObjectToScriptWithOrigins", LPCWSTR, VARIANT*, UINT32, LPCWSTR*>(),
    unused<"RemoveHostObjectFromScript", LPCWSTR>(),
    BRIVANE_STANDIN_FRAME_EVENT(Destroyed, destroyed_handlers),
    used<"IsDestroyed">(&is_destroyed),
    // ICoreWebView2Frame2
    BRIVANE_STANDIN_FRAME_EVENT(NavigationStarting, starting_handlers),
    BRIVANE_STANDIN_FRAME_EVENT(ContentLoading, loading_handlers),
    BRIVANE_STANDIN_FRAME_EVENT(NavigationCompleted, completed_handlers),
    unused<"add_DOMContentLoaded", void*, Token*>(),
    unused<"remove_DOMContentLoaded", Token>(),
    used<"ExecuteScript">(&execute_script),
    used<"PostWebMessageAsJson">(&post_json),
    used<"PostWebMessageAsString">(&post_string),
    BRIVANE_STANDIN_FRAME_EVENT(WebMessageReceived, message_handlers),
};
// IUnknown, then each interface's own slots, counted apart so that a mismatch is easier to place.
static_assert(std::size(frame_table) == 3 + 8 + 13);

}  // namespace

void* const* frame_slots() { return frame_table; }

}  // namespace brivane::standin::webview2
