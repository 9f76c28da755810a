// Inside the stand-in: its objects, the record, the thread everything runs
// on, and the helpers its slot tables are built from. Its tables are laid
// out here, slot by slot from the published reference, and never from the
// shell's declarations, so that a slot the two disagree on shows up in the
// record as the wrong function.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace brivane::standin::webview2 {

// Adds one line to the record.
void note(std::string line);
std::string utf8(const wchar_t* text);
std::string hex(REFIID iid);
// A CoTaskMemAlloc'ed copy, as WebView2 hands out strings.
LPWSTR task_copy(const std::wstring& text);

// Runs `work` on the thread that created the environment: at once when
// already there, otherwise through its message loop, waiting a bounded time.
int on_ui(const std::function<int()>& work);
// Runs `work` later from the same message loop, as WebView2 completes calls.
void later(std::function<void()> work);
// Made on the first environment's thread.
void start_ui();

// The head of every object we hand out: its slot table comes first.
struct Object {
    void* const* slots;
    std::atomic<long> refs{1};
    int view = 0;   // the web view it belongs to, if any, for the record
    int frame = 0;  // and the frame
    const char* type = "";
    void (*destroy)(Object*) = nullptr;  // null: lives as long as the process
};

// "view 2: " or "view 2 frame 5: " or "", before a call's name.
std::string where(const Object* object);
void note_call(const Object* self, const char* name, const std::string& args = {});

// IUnknown for an object answering to the IIDs in `iids`.
HRESULT query(Object* self, REFIID iid, void** out, std::initializer_list<const IID*> iids);
ULONG add_ref(Object* self);
ULONG release(Object* self);

// A slot of an object the caller implements (handlers, options, schemes),
// reached by its published index.
template <class R, class... A>
R call_slot(void* object, int slot, A... args) {
    auto table = *static_cast<void* const* const*>(object);
    return reinterpret_cast<R(STDMETHODCALLTYPE*)(void*, A...)>(table[slot])(object, args...);
}
inline void caller_add_ref(void* object) { call_slot<ULONG>(object, 1); }
inline void caller_release(void* object) { call_slot<ULONG>(object, 2); }
// Invokes a completion handler (error, string) later from the loop.
void complete_later(void* handler, std::wstring result);

// The handlers added for one event, by token.
struct Handlers {
    std::vector<std::pair<int64_t, void*>> list;
    HRESULT add(const Object* self, const char* name, void* handler, int64_t* token);
    HRESULT remove(const Object* self, const char* name, int64_t token);
    // Invoke(sender, args) on each; the number invoked.
    int raise(void* sender, void* args);
    void clear();
};

template <std::size_t N>
struct Name {
    char text[N];
    constexpr Name(const char (&s)[N]) { std::copy_n(s, N, text); }
};

// A slot the shell has no use for: records its name, answers E_NOTIMPL.
template <Name name, class... A>
struct Unused {
    static HRESULT STDMETHODCALLTYPE call(Object* self, A...) {
        note_call(self, name.text, "(not implemented)");
        return E_NOTIMPL;
    }
};
template <Name name, class... A>
void* unused() {
    return reinterpret_cast<void*>(&Unused<name, A...>::call);
}
// A slot with an implementation of its own, named as published.
template <Name name, class F>
void* used(F* f) {
    return reinterpret_cast<void*>(f);
}

// Each object type's own three IUnknown slots.
template <Name type, const IID*... iids>
struct Unknown {
    static HRESULT STDMETHODCALLTYPE query_interface(Object* self, REFIID iid, void** out) {
        return query(self, iid, out, {iids...});
    }
    static ULONG STDMETHODCALLTYPE add_ref(Object* self) { return webview2::add_ref(self); }
    static ULONG STDMETHODCALLTYPE release(Object* self) { return webview2::release(self); }
};
#define BRIVANE_STANDIN_UNKNOWN(type, ...)                                   \
    reinterpret_cast<void*>(&Unknown<type __VA_OPT__(, ) __VA_ARGS__>::query_interface),   \
        reinterpret_cast<void*>(&Unknown<type __VA_OPT__(, ) __VA_ARGS__>::add_ref),       \
        reinterpret_cast<void*>(&Unknown<type __VA_OPT__(, ) __VA_ARGS__>::release)

// A new object of type T (derived from Object), freed at its last release.
template <class T>
T* make_transient(void* const* slots, const char* type, int view, int frame = 0) {
    auto* object = new T();
    object->slots = slots;
    object->type = type;
    object->view = view;
    object->frame = frame;
    object->destroy = [](Object* o) { delete static_cast<T*>(o); };
    return object;
}

}  // namespace brivane::standin::webview2
