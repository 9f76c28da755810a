// The loader's exports, the environment (reading the caller's options and
// schemes) and the controller.
#include <cstdlib>

#include "model.h"
#include "standin.h"

namespace brivane::standin::webview2 {
namespace {

using Token = int64_t;

// Stands in for the WebView2 loader: it exports environment creation and the version query, and
// implements the environment and response objects. Creating an environment records the call,
// checks that a runtime counts as present, starts the UI window, reads the options at once and
// then delivers the environment from the message loop. Its controller call works the same way,
// making a new View when the posted work runs. Schemes read from the options go into the shared
// model. The caller's objects are reached by slot number alone, so those numbers have to match the
// published interfaces.
bool runtime_present() {
    // The environment variable is read once, at the first question, so changing it later has no
    // effect. Only the exact value "absent" means no runtime.
    static bool present = [] {
        const char* value = std::getenv("WEBVIEW2_STANDIN_RUNTIME");
        return !(value && std::string(value) == "absent");
    }();
    return present;
}
// Once set, the override wins over the environment variable for the rest of the process.
bool runtime_overridden = false, runtime_override = true;
bool has_runtime() { return runtime_overridden ? runtime_override : runtime_present(); }

// Calls a string getter at the given slot and frees what it returned. A failing getter becomes
// "(failed)" in the record, so the remaining options are still read.
std::string caller_string(void* object, int slot) {
    LPWSTR text = nullptr;
    if (FAILED(call_slot<HRESULT>(object, slot, &text))) return "(failed)";
    std::string out = utf8(text);
    CoTaskMemFree(text);
    return out;
}

// A getter that fails counts as false.
bool caller_bool(void* object, int slot) {
    BOOL value = FALSE;
    return SUCCEEDED(call_slot<HRESULT>(object, slot, &value)) && value;
}

std::wstring wide(const std::string& text) {
    // Large enough because UTF-8 never needs fewer bytes than UTF-16 needs units. For "app" the
    // conversion returns 4 with the terminator, and the string is cut to 3.
    std::wstring out(text.size() + 1, L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? n - 1 : 0);
    return out;
}

// Reads the options as WebView2 does while making the environment.
void read_options(void* options) {
    // Getters and setters alternate after the three IUnknown slots, so the getters sit at 3, 5, 7
    // and 9.
    note("options: arguments " + caller_string(options, 3) + ", language " + caller_string(options, 5) +
         ", target " + caller_string(options, 7) + ", single sign-on " + std::to_string(caller_bool(options, 9)));
    void* options4 = nullptr;
    // Custom schemes come through a second interface. Options that do not offer it are accepted
    // and simply add no schemes.
    if (FAILED(call_slot<HRESULT>(options, 0, &iid_options4, &options4)) || !options4) return;
    UINT32 count = 0;
    void** registrations = nullptr;
    if (SUCCEEDED(call_slot<HRESULT>(options4, 3, &count, &registrations)) && registrations) {
        for (UINT32 i = 0; i < count; ++i) {
            void* each = registrations[i];
            Scheme scheme;
            // Slots of the scheme registration: 3 is the name, 4 whether it is secure, 6 the
            // allowed origins and 8 the authority flag. The numbers between and after are setters.
            scheme.name = wide(caller_string(each, 3));
            scheme.secure = caller_bool(each, 4);
            scheme.authority = caller_bool(each, 8);
            UINT32 origin_count = 0;
            LPWSTR* origins = nullptr;
            std::string listed;
            if (SUCCEEDED(call_slot<HRESULT>(each, 6, &origin_count, &origins)) && origins) {
                for (UINT32 j = 0; j < origin_count; ++j) {
                    scheme.origins.emplace_back(origins[j]);
                    listed += " " + utf8(origins[j]);
                    // Each origin is a block of its own, freed after both the scheme and the
                    // record line have used it; the array follows after the loop.
                    CoTaskMemFree(origins[j]);
                }
                CoTaskMemFree(origins);
            }
            // Has to come before the push_back, which moves the scheme's contents away.
            note("scheme " + utf8(scheme.name.c_str()) + " secure " + std::to_string(scheme.secure) + " authority " +
                 std::to_string(scheme.authority) + " origins" + listed);
            model().schemes.push_back(std::move(scheme));
            // The getter gave one reference with each registration, separate from the array's
            // memory, which is freed after the loop.
            caller_release(each);
        }
        CoTaskMemFree(registrations);
    }
    caller_release(options4);
}

// ICoreWebView2Environment
HRESULT STDMETHODCALLTYPE create_controller(Object* self, HWND parent, void* handler) {
    note_call(self, "CreateCoreWebView2Controller", IsWindow(parent) ? "a window" : "not a window");
    if (!handler) return E_POINTER;
    caller_add_ref(handler);
    // The handler is invoked from the loop and not inside this call, so S_OK here means only that
    // the request was accepted.
    later([parent, handler] {
        // Tested when the work runs, since the parent may have been destroyed after the call. The
        // handler then gets an error and no controller.
        if (!IsWindow(parent)) {
            call_slot<HRESULT>(handler, 3, HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), nullptr);
        } else {
            View& made = new_view(parent);
            note("view " + std::to_string(made.number) + " made");
            // Passed without an extra reference; the controller is part of its View and does not
            // go away when its count drops.
            call_slot<HRESULT>(handler, 3, S_OK, static_cast<void*>(&made.controller));
        }
        caller_release(handler);
    });
    return S_OK;
}

// Declared early because create_response needs the table, which is defined further down with the
// methods it lists.
void* const* response_slots();

HRESULT STDMETHODCALLTYPE create_response(Object* self, IStream* content, int status, LPCWSTR reason,
                                          LPCWSTR headers, void** out) {
    note_call(self, "CreateWebResourceResponse", std::to_string(status) + " " + utf8(reason) + " " + utf8(headers));
    if (!out) return E_POINTER;
    auto* response = make_transient<Response>(response_slots(), "ICoreWebView2WebResourceResponse", 0);
    response->content = content;
    // The response holds its own reference to the stream, if there is one, until it is replaced or
    // the response is destroyed.
    if (content) content->AddRef();
    response->status = status;
    response->reason = reason ? reason : L"";
    response->headers = headers ? headers : L"";
    // Replaces the destroy set by make_transient, which would delete the response without
    // releasing its stream.
    response->destroy = [](Object* o) {
        auto* r = static_cast<Response*>(o);
        if (r->content) r->content->Release();
        delete r;
    };
    *out = response;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE browser_version(Object* self, LPWSTR* out) {
    note_call(self, "get_BrowserVersionString");
    *out = task_copy(L"130.0.2849.39 stand-in");
    return S_OK;
}

// The three methods sit at slots 3, 4 and 5; the two unused entries keep 6 and 7 filled.
void* const environment_slots[] = {
    BRIVANE_STANDIN_UNKNOWN("ICoreWebView2Environment", &iid_environment),
    used<"CreateCoreWebView2Controller">(&create_controller),
    used<"CreateWebResourceResponse">(&create_response),
    used<"get_BrowserVersionString">(&browser_version),
    unused<"add_NewBrowserVersionAvailable", void*, Token*>(),
    unused<"remove_NewBrowserVersionAvailable", Token>(),
};
static_assert(std::size(environment_slots) == 3 + 5);

// ICoreWebView2WebResourceResponse
inline constexpr IID iid_response{0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};

HRESULT STDMETHODCALLTYPE response_content(Response* self, IStream** out) {
    note_call(self, "get_Content");
    *out = self->content;
    // The caller gets a reference of its own. A response without content gives null and still
    // S_OK.
    if (self->content) self->content->AddRef();
    return S_OK;
}
HRESULT STDMETHODCALLTYPE put_response_content(Response* self, IStream* content) {
    note_call(self, "put_Content");
    // The new stream gains its reference before the old one loses its own, so putting back the
    // same stream cannot free it in between.
    if (content) content->AddRef();
    if (self->content) self->content->Release();
    self->content = content;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE response_status(Response* self, int* out) {
    note_call(self, "get_StatusCode");
    *out = self->status;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE put_response_status(Response* self, int status) {
    note_call(self, "put_StatusCode", std::to_string(status));
    self->status = status;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE response_reason(Response* self, LPWSTR* out) {
    note_call(self, "get_ReasonPhrase");
    *out = task_copy(self->reason);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE put_response_reason(Response* self, LPCWSTR reason) {
    note_call(self, "put_ReasonPhrase", utf8(reason));
    // Null is stored as an empty phrase, though the record shows it as "(null)".
    self->reason = reason ? reason : L"";
    return S_OK;
}

// get_Headers has to keep slot 5 even though it is not implemented, or get_StatusCode at 6 and the
// rest would move up.
void* const response_table[] = {
    BRIVANE_STANDIN_UNKNOWN("ICoreWebView2WebResourceResponse", &iid_response),
    used<"get_Content">(&response_content),
    used<"put_Content">(&put_response_content),
    unused<"get_Headers", void**>(),
    used<"get_StatusCode">(&response_status),
    used<"put_StatusCode">(&put_response_status),
    used<"get_ReasonPhrase">(&response_reason),
    used<"put_ReasonPhrase">(&put_response_reason),
};
static_assert(std::size(response_table) == 3 + 7);

void* const* response_slots() { return response_table; }

}  // namespace
}  // namespace brivane::standin::webview2

using namespace brivane::standin::webview2;

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder,
                                                                                      PCWSTR user_data_folder,
                                                                                      void* options, void* handler) {
    note("CreateCoreWebView2EnvironmentWithOptions " + utf8(browser_folder) + " " + utf8(user_data_folder) +
         (options ? " with options" : " without options"));
    // A missing runtime is reported by the return value, before the handler is looked at, and the
    // handler is not invoked.
    if (!has_runtime()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (!handler) return E_POINTER;
    // Must precede later, which needs the window. The first thread to get here becomes the UI
    // thread and has to run a message loop.
    start_ui();
    // Read before the call returns, so the caller need not keep the options alive afterwards.
    if (options) read_options(options);
    caller_add_ref(handler);
    later([handler] {
        auto* environment = make_transient<Object>(environment_slots, "ICoreWebView2Environment", 0);
        call_slot<HRESULT>(handler, 3, S_OK, static_cast<void*>(environment));
        // Drops the reference the environment was created with. A handler that wants to keep it
        // must AddRef during Invoke, otherwise it is deleted here.
        release(environment);
        caller_release(handler);
    });
    return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder,
                                                                                          LPWSTR* version) {
    note("GetAvailableCoreWebView2BrowserVersionString " + utf8(browser_folder));
    if (!version) return E_POINTER;
    *version = nullptr;
    // The result was set to null just before, so a caller sees no version when the runtime is
    // absent.
    if (!has_runtime()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *version = task_copy(L"130.0.2849.39 stand-in");
    return S_OK;
}

// Takes effect from the next check on; environments that were already made keep working.
void standin_set_runtime_present(int present) {
    runtime_overridden = true;
    runtime_override = present != 0;
}

}  // extern "C"
