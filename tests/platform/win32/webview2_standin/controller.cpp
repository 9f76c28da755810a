// The controller and the settings of each web view.
#include "model.h"

namespace brivane::standin::webview2 {
namespace {

using Token = int64_t;

// Builds the slot tables through which a caller reaches a web view's controller and its settings.
// Both objects point through owner to one View, so a change made by one call is seen by the next,
// whichever object it comes through. Calls are recorded before they act; those that alter the
// parent, bounds or visibility then run place_display to bring the real child window into line.
// Controller methods pass their result through closed_or, except Close itself, while settings
// answer S_OK whatever the view's state. new_view fetches both tables through the slots functions
// at the end.
std::string rect_text(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Applies the whole state of the view each time, so callers update the View first and then call
// this. Without a display window it does nothing.
void place_display(View& view) {
    if (!view.display) return;
    SetParent(view.display, view.parent);
    // Bounds hold edges, MoveWindow wants a size: 10,20,210,120 becomes position 10,20 with width
    // 200 and height 100.
    MoveWindow(view.display, view.bounds.left, view.bounds.top, view.bounds.right - view.bounds.left,
               view.bounds.bottom - view.bounds.top, TRUE);
    // SW_SHOWNA shows the window without activating it, so the focus stays where it was. A closed
    // view is hidden even if visible is still true.
    ShowWindow(view.display, view.visible && !view.closed ? SW_SHOWNA : SW_HIDE);
}

// ICoreWebView2Controller
HRESULT STDMETHODCALLTYPE is_visible(Controller* self, BOOL* out) {
    note_call(self, "get_IsVisible");
    *out = self->owner->visible;
    return closed_or(*self->owner, S_OK);
}
HRESULT STDMETHODCALLTYPE put_visible(Controller* self, BOOL visible) {
    // Any nonzero BOOL is recorded as 1 and stored as true.
    note_call(self, "put_IsVisible", std::to_string(visible != 0));
    self->owner->visible = visible != 0;
    place_display(*self->owner);
    return closed_or(*self->owner, S_OK);
}
HRESULT STDMETHODCALLTYPE bounds(Controller* self, RECT* out) {
    note_call(self, "get_Bounds");
    *out = self->owner->bounds;
    return closed_or(*self->owner, S_OK);
}
HRESULT STDMETHODCALLTYPE put_bounds(Controller* self, RECT bounds) {
    note_call(self, "put_Bounds", rect_text(bounds));
    self->owner->bounds = bounds;
    place_display(*self->owner);
    return closed_or(*self->owner, S_OK);
}
// Only recorded, with the reason as a number; the keyboard focus does not move.
HRESULT STDMETHODCALLTYPE move_focus(Controller* self, int32_t reason) {
    note_call(self, "MoveFocus", std::to_string(reason));
    return closed_or(*self->owner, S_OK);
}
HRESULT STDMETHODCALLTYPE parent_window(Controller* self, HWND* out) {
    note_call(self, "get_ParentWindow");
    *out = self->owner->parent;
    return closed_or(*self->owner, S_OK);
}
HRESULT STDMETHODCALLTYPE put_parent_window(Controller* self, HWND parent) {
    // Records whether the handle is a window and not its value, which differs from run to run.
    note_call(self, "put_ParentWindow", IsWindow(parent) ? "a window" : "not a window");
    self->owner->parent = parent;
    place_display(*self->owner);
    return closed_or(*self->owner, S_OK);
}
HRESULT STDMETHODCALLTYPE parent_moved(Controller* self) {
    note_call(self, "NotifyParentWindowPositionChanged");
    return closed_or(*self->owner, S_OK);
}
HRESULT STDMETHODCALLTYPE close(Controller* self) {
    note_call(self, "Close");
    View& view = *self->owner;
    // A second Close is recorded but changes nothing.
    if (view.closed) return S_OK;
    // Must be set before place_display, which reads it to hide the window. The View itself stays,
    // so the caller's pointers to its objects still lead somewhere.
    view.closed = true;
    place_display(view);
    // A closed web view lets go of every handler.
    for (auto& [name, handlers] : view.handlers) handlers.clear();
    // Frames keep five handler lists of their own, outside view.handlers, so they are emptied
    // separately.
    for (auto& each : view.frames) {
        for (Handlers* h : {&each->destroyed_handlers, &each->message_handlers, &each->starting_handlers,
                            &each->loading_handlers, &each->completed_handlers})
            h->clear();
    }
    return S_OK;
}
HRESULT STDMETHODCALLTYPE core_webview(Controller* self, void** out) {
    note_call(self, "get_CoreWebView2");
    *out = &self->owner->webview;
    // The reference goes to the caller, which releases it when done.
    add_ref(&self->owner->webview);
    return closed_or(*self->owner, S_OK);
}

// A caller finds a method by its position: after the three IUnknown slots, get_IsVisible is 3 and
// get_CoreWebView2 is 25. Unused entries hold their places, and dropping one would shift all that
// follow.
void* const controller_table[] = {
    BRIVANE_STANDIN_UNKNOWN("ICoreWebView2Controller", &iid_controller),
    used<"get_IsVisible">(&is_visible),
    used<"put_IsVisible">(&put_visible),
    used<"get_Bounds">(&bounds),
    used<"put_Bounds">(&put_bounds),
    unused<"get_ZoomFactor", double*>(),
    unused<"put_ZoomFactor", double>(),
    unused<"add_ZoomFactorChanged", void*, Token*>(),
    unused<"remove_ZoomFactorChanged", Token>(),
    unused<"SetBoundsAndZoomFactor", RECT, double>(),
    used<"MoveFocus">(&move_focus),
    unused<"add_MoveFocusRequested", void*, Token*>(),
    unused<"remove_MoveFocusRequested", Token>(),
    unused<"add_GotFocus", void*, Token*>(),
    unused<"remove_GotFocus", Token>(),
    unused<"add_LostFocus", void*, Token*>(),
    unused<"remove_LostFocus", Token>(),
    unused<"add_AcceleratorKeyPressed", void*, Token*>(),
    unused<"remove_AcceleratorKeyPressed", Token>(),
    used<"get_ParentWindow">(&parent_window),
    used<"put_ParentWindow">(&put_parent_window),
    used<"NotifyParentWindowPositionChanged">(&parent_moved),
    used<"Close">(&close),
    used<"get_CoreWebView2">(&core_webview),
};
// Catches a missing or extra slot, but not two that are swapped.
static_assert(std::size(controller_table) == 3 + 23);

// ICoreWebView2Settings: each setting a getter and a setter of its own.
template <Name name, bool View::*field>
struct Setting {
    static HRESULT STDMETHODCALLTYPE get(Settings* self, BOOL* out) {
        // The joined name is a temporary that lives until note_call returns, which is long enough
        // because note_call copies the text into the record.
        note_call(self, (std::string("get_") + name.text).c_str());
        *out = self->owner->*field;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE put(Settings* self, BOOL value) {
        note_call(self, (std::string("put_") + name.text).c_str(), std::to_string(value != 0));
        self->owner->*field = value != 0;
        return S_OK;
    }
};
// Expands to two slots, getter first. IsScriptEnabled, for example, gives get_IsScriptEnabled at
// slot 3 and put_IsScriptEnabled at slot 4.
#define BRIVANE_STANDIN_SETTING(name, field)                                 \
    reinterpret_cast<void*>(&Setting<#name, &View::field>::get),             \
        reinterpret_cast<void*>(&Setting<#name, &View::field>::put)

void* const settings_table[] = {
    BRIVANE_STANDIN_UNKNOWN("ICoreWebView2Settings", &iid_settings),
    BRIVANE_STANDIN_SETTING(IsScriptEnabled, scripts_enabled),
    BRIVANE_STANDIN_SETTING(IsWebMessageEnabled, web_messages_enabled),
    BRIVANE_STANDIN_SETTING(AreDefaultScriptDialogsEnabled, dialogs_enabled),
    BRIVANE_STANDIN_SETTING(IsStatusBarEnabled, status_bar_enabled),
    BRIVANE_STANDIN_SETTING(AreDevToolsEnabled, dev_tools_enabled),
    BRIVANE_STANDIN_SETTING(AreDefaultContextMenusEnabled, context_menus_enabled),
    BRIVANE_STANDIN_SETTING(AreHostObjectsAllowed, host_objects_allowed),
    BRIVANE_STANDIN_SETTING(IsZoomControlEnabled, zoom_control_enabled),
    BRIVANE_STANDIN_SETTING(IsBuiltInErrorPageEnabled, error_page_enabled),
};
// Nine settings with two slots each, after IUnknown.
static_assert(std::size(settings_table) == 3 + 18);

}  // namespace

void* const* controller_slots() { return controller_table; }
void* const* settings_slots() { return settings_table; }

}  // namespace brivane::standin::webview2
