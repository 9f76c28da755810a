// The record, the UI thread, reference counts and handler lists.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "model.h"
#include "standin.h"

namespace brivane::standin::webview2 {
namespace {

std::mutex record_lock;
// Read or changed only while record_lock is held.
std::vector<std::string> record;

constexpr UINT run_message = WM_APP + 1;
// Null until start_ui succeeds; later and on_ui test it to learn whether there is a loop to post
// to.
HWND ui_window = nullptr;
DWORD ui_thread = 0;

LRESULT CALLBACK ui_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == run_message) {
        // Takes over the function that later allocated, so it is freed once it has run.
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
        (*work)();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void note(std::string line) {
    std::lock_guard lock(record_lock);
    record.push_back(std::move(line));
}

// The first call measures, terminator included: for "app" it gives 4, so the string gets 3
// characters and the second call's terminator lands on the string's own. Null becomes "(null)",
// and text that cannot be converted becomes empty.
std::string utf8(const wchar_t* text) {
    if (!text) return "(null)";
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::string hex(REFIID iid) {
    // The text needs 32 digits, 4 dashes and a terminator, 37 characters in all.
    char text[40];
    std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(iid.Data1), iid.Data2, iid.Data3, iid.Data4[0], iid.Data4[1],
                  iid.Data4[2], iid.Data4[3], iid.Data4[4], iid.Data4[5], iid.Data4[6], iid.Data4[7]);
    return text;
}

LPWSTR task_copy(const std::wstring& text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out) std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
    return out;
}

void start_ui() {
    // Only the first successful call counts. Windows delivers a window's posted messages on the
    // thread that created it, so that thread remains the UI thread for good.
    if (ui_window) return;
    WNDCLASSW type{};
    type.lpfnWndProc = ui_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"BrivaneWebView2StandIn";
    RegisterClassW(&type);
    ui_window = CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                type.hInstance, nullptr);
    ui_thread = GetCurrentThreadId();
}

// Posts even when called on the UI thread, so the work does not run inside the call that asked for
// it. If the message cannot be posted, the work is freed without being run.
void later(std::function<void()> work) {
    auto* heap = new std::function<void()>(std::move(work));
    if (!ui_window || !PostMessageW(ui_window, run_message, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
}

void complete_later(void* handler, std::wstring result) {
    if (!handler) return;
    // Keeps the handler alive until its message is dispatched, since the caller may release its
    // own reference as soon as the call returns.
    caller_add_ref(handler);
    later([handler, result] {
        // Slot 3 is the first after IUnknown, the handler's Invoke. The string belongs to the
        // closure and is valid only during the call.
        call_slot<HRESULT>(handler, 3, S_OK, result.c_str());
        caller_release(handler);
    });
}

// Returns what work returned, -3 when there is no UI window yet, or -2 when the wait times out.
// After a timeout the work is still queued and may run later.
int on_ui(const std::function<int()>& work) {
    if (!ui_window) return -3;
    if (GetCurrentThreadId() == ui_thread) return work();
    struct Wait {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
        int result = 0;
    };
    // Shared between both threads because the waiting one may give up and return while the queued
    // work still has to write its result.
    auto wait = std::make_shared<Wait>();
    later([wait, work] {
        int result = work();
        std::lock_guard lock(wait->lock);
        wait->result = result;
        wait->done = true;
        wait->changed.notify_all();
    });
    std::unique_lock lock(wait->lock);
    // The predicate also covers work that finished before the wait began, when the notification
    // has already passed.
    if (!wait->changed.wait_for(lock, std::chrono::seconds(5), [&] { return wait->done; })) {
        note("stand-in: the UI thread did not take a scripted event within 5 s");
        return -2;
    }
    return wait->result;
}

std::string where(const Object* object) {
    if (!object || !object->view) return "";
    std::string out = "view " + std::to_string(object->view);
    if (object->frame) out += " frame " + std::to_string(object->frame);
    return out + ": ";
}

// Gives lines such as "view 1: ICoreWebView2Controller.put_IsVisible 1". Objects with view 0, such
// as the environment, get no prefix.
void note_call(const Object* self, const char* name, const std::string& args) {
    note(where(self) + self->type + "." + name + (args.empty() ? "" : " " + args));
}

// Hands out the same pointer for each IID it knows, so the object's one table must serve all the
// interfaces listed. Refusals are recorded with "(no)".
HRESULT query(Object* self, REFIID iid, void** out, std::initializer_list<const IID*> iids) {
    if (!out) return E_POINTER;
    bool known = IsEqualIID(iid, iid_unknown);
    for (const IID* each : iids) known = known || IsEqualIID(iid, *each);
    note_call(self, "QueryInterface", hex(iid) + (known ? "" : " (no)"));
    *out = known ? self : nullptr;
    if (!known) return E_NOINTERFACE;
    add_ref(self);
    return S_OK;
}

ULONG add_ref(Object* self) { return ++self->refs; }

ULONG release(Object* self) {
    long left = --self->refs;
    // Objects without destroy, such as those inside a View, survive a count of zero; the result is
    // then clamped so that it does not go below 0.
    if (left == 0 && self->destroy) self->destroy(self);
    return static_cast<ULONG>(std::max(left, 0L));
}

HRESULT Handlers::add(const Object* self, const char* name, void* handler, int64_t* token) {
    // One counter for all lists, so a token is not shared by two events or two views.
    static int64_t next_token = 1;
    note_call(self, name);
    if (!handler || !token) return E_POINTER;
    // This reference is held until remove or clear gives it back.
    caller_add_ref(handler);
    *token = next_token++;
    list.emplace_back(*token, handler);
    return S_OK;
}

HRESULT Handlers::remove(const Object* self, const char* name, int64_t token) {
    note_call(self, name, std::to_string(token));
    auto found = std::find_if(list.begin(), list.end(), [&](auto& each) { return each.first == token; });
    if (found == list.end()) return S_OK;
    void* handler = found->second;
    // Erased before the release, so the list no longer names the handler when the caller's code
    // runs. An unknown token is answered with S_OK.
    list.erase(found);
    caller_release(handler);
    return S_OK;
}

int Handlers::raise(void* sender, void* args) {
    auto now = list;  // a handler may remove itself
    // All references are taken before the first Invoke. If the first of three handlers removes the
    // third, the third is still alive, is still invoked in this round, and the result is 3.
    for (auto& each : now) caller_add_ref(each.second);
    for (auto& each : now) call_slot<HRESULT>(each.second, 3, sender, args);
    for (auto& each : now) caller_release(each.second);
    return static_cast<int>(now.size());
}

void Handlers::clear() {
    // The list is emptied before any Release runs, so a handler's teardown finds nothing left in
    // it.
    auto now = std::move(list);
    list.clear();
    for (auto& each : now) caller_release(each.second);
}

Model& model() {
    static Model the_model;
    return the_model;
}

// Numbers start at 1, so with two views 1 and 2 are valid and anything else gives null.
View* view(int number) {
    auto& views = model().views;
    return number >= 1 && number <= static_cast<int>(views.size()) ? views[number - 1].get() : nullptr;
}

View& new_view(HWND parent) {
    auto& views = model().views;
    // Each View has its own allocation, so its address holds when the vector grows. The owner
    // pointers and the controllers handed to callers depend on that.
    auto& made = *views.emplace_back(std::make_unique<View>());
    made.number = static_cast<int>(views.size());
    made.parent = parent;
    // Leaves destroy null: these objects are members of the View and must not be deleted on their
    // own.
    auto fill = [&](Object& object, void* const* slots, const char* type) {
        object.slots = slots;
        object.type = type;
        object.view = made.number;
    };
    fill(made.controller, controller_slots(), "ICoreWebView2Controller");
    fill(made.webview, webview_slots(), "ICoreWebView2");
    fill(made.settings, settings_slots(), "ICoreWebView2Settings");
    made.controller.owner = made.webview.owner = made.settings.owner = &made;
    // Created with no size and without WS_VISIBLE, so nothing shows until place_display runs.
    made.display = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | SS_CENTER, 0, 0, 0, 0, parent, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    return made;
}

// A destroyed frame stays in the list but is no longer found by its number.
Frame* frame(View& view, int number) {
    for (auto& each : view.frames)
        if (each->frame == number && !each->destroyed) return each.get();
    return nullptr;
}

}  // namespace brivane::standin::webview2

using namespace brivane::standin::webview2;

extern "C" {

// Returns the full length without the terminator, however much fits, so a caller can measure with
// a null buffer and then pass one a byte larger. With size 4 and a record of "abc" plus newline,
// it writes "abc" and returns 4.
size_t standin_calls(char* out, size_t size) {
    std::string all;
    {
        std::lock_guard lock(record_lock);
        for (auto& line : record) all += line + "\n";
    }
    if (out && size) {
        size_t n = std::min(size - 1, all.size());
        std::copy_n(all.data(), n, out);
        out[n] = '\0';
    }
    return all.size();
}

void standin_clear_calls() {
    std::lock_guard lock(record_lock);
    record.clear();
}

}  // extern "C"
