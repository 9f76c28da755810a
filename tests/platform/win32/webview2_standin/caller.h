// What a caller of WebView2 implements (handlers, options with a custom
// scheme), written against our own declarations, and the small helpers the
// stand-in's tests drive it with.
#pragma once

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "platform/win32/webview2/webview2.h"
#include "standin.h"

namespace brivane::standin::webview2 {

namespace wv = brivane::platform::win32::webview2;


// Plays the caller's side of WebView2 for the tests: objects implementing the COM interfaces a
// caller supplies, and helpers to drive the loop and inspect the outcome. Callback turns a
// std::function into a handler with its own reference count, while Options and Scheme answer with
// fixed values. A test hands these to the loader's exports, which read the options inside the call
// but invoke handlers from a posted message. So pump_until has to run on the thread that made the
// first environment before a result can arrive.
template <class I, class... A>
struct Callback final : I {
    explicit Callback(std::function<HRESULT(A...)> f) : call(std::move(f)) {}
    // Answers to IUnknown and I's own IID with the same pointer. The AddRef belongs to whoever
    // asked, and a refusal leaves *out null.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** out) override {
        *out = IsEqualIID(asked, IID_IUnknown) || IsEqualIID(asked, I::iid) ? this : nullptr;
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied out first because refs no longer exists once the object has deleted
        // itself.
        long left = --refs;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return call(args...); }
    std::function<HRESULT(A...)> call;
    long refs = 1;
};

template <class I, class... A>
I* callback(std::function<HRESULT(A...)> f) {
    return new Callback<I, A...>(std::move(f));
}

// The caller's options: no extra arguments, one custom scheme.
struct Scheme final : wv::ICoreWebView2CustomSchemeRegistration {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** out) override {
        *out = IsEqualIID(asked, IID_IUnknown) || IsEqualIID(asked, wv::ICoreWebView2CustomSchemeRegistration::iid) ? this : nullptr;
        return *out ? (AddRef(), S_OK) : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Does not delete at zero: a Scheme is a member of Options and ends with it.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override { return copy(L"app", name); }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override { return *secure = TRUE, S_OK; }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return E_NOTIMPL; }
    // The array and the string in it are separate CoTaskMemAlloc blocks, and the reader frees
    // both, as read_options does.
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        *count = 1;
        *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
        return copy(L"https://allowed.test", *origins);
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* has) override { return *has = TRUE, S_OK; }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return E_NOTIMPL; }
    // Allocates room for the terminator too: L"app" takes (3 + 1) * 2 = 8 bytes on Windows. The
    // receiver frees the copy with CoTaskMemFree.
    static HRESULT copy(const wchar_t* text, LPWSTR* out) {
        size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
        *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        memcpy(*out, text, bytes);
        return S_OK;
    }
    long refs = 1;
};

// Has two interface bases, each with its own table pointer, so QueryInterface must cast to the
// matching base; a bare this would not fit both. IUnknown maps to the first base each time, which
// keeps the object's COM identity stable.
struct Options final : wv::ICoreWebView2EnvironmentOptions, wv::ICoreWebView2EnvironmentOptions4 {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** out) override {
        if (IsEqualIID(asked, IID_IUnknown) || IsEqualIID(asked, wv::ICoreWebView2EnvironmentOptions::iid))
            *out = static_cast<wv::ICoreWebView2EnvironmentOptions*>(this);
        else if (IsEqualIID(asked, wv::ICoreWebView2EnvironmentOptions4::iid))
            *out = static_cast<wv::ICoreWebView2EnvironmentOptions4*>(this);
        else
            return *out = nullptr, E_NOINTERFACE;
        return S_OK;
    }
    // Fixed counts: the object's lifetime belongs to the test that declares it, and no Release
    // destroys it. That is why QueryInterface needs no AddRef.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override { return Scheme::copy(L"", v); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return Scheme::copy(L"en", v); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override {
        return Scheme::copy(L"130.0", v);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* a) override { return *a = 0, S_OK; }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                           wv::ICoreWebView2CustomSchemeRegistration*** out) override {
        *count = 1;
        *out = static_cast<wv::ICoreWebView2CustomSchemeRegistration**>(CoTaskMemAlloc(sizeof(void*)));
        // The array carries one reference per element. The count goes from 1 to 2 here and returns
        // to 1 when read_options releases it.
        scheme.AddRef();
        (*out)[0] = &scheme;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, wv::ICoreWebView2CustomSchemeRegistration**) override {
        return E_NOTIMPL;
    }
    Scheme scheme;
};

// Runs the thread's message loop until `done` (false after `limit`).
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto until = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds gives true even with
    // a limit of zero. The limit is checked between passes and does not interrupt a handler that
    // is running.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        Sleep(2);
    }
    return true;
}

// Compares whole lines, so the view prefix and the arguments must be given as note_call writes
// them.
inline bool recorded(const std::string& line) {
    for (auto& each : calls())
        if (each == line) return true;
    return false;
}

inline std::wstring beside_executable(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring out(path, n);
    // Keeps the folder with its last backslash: for C:\t\run.exe that is at index 4, so five
    // characters stay. With no backslash, npos + 1 wraps to 0 and the name stands alone.
    return out.substr(0, out.find_last_of(L'\\') + 1) + name;
}

}  // namespace brivane::standin::webview2
