#include "platform/win32/shell/loader.h"

#include <cstdio>

#include "platform/win32/wide.h"

namespace brivane::platform::win32 {

std::filesystem::path executable_folder() {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), DWORD(self.size())));
    return std::filesystem::path(self).parent_path();
}

Result<WebViewLoader> load_webview_loader(const std::filesystem::path& folder) {
    const auto path = folder / webview2::loader_file_name;
    // Dependencies of the loader come from its own folder and the system's.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module)
        return error("the WebView2 loader " + utf8(webview2::loader_file_name) + " is missing beside the program (" +
                     utf8(path.wstring()) + ")");
    auto entry = reinterpret_cast<webview2::CreateEnvironmentWithOptions>(
        reinterpret_cast<void*>(GetProcAddress(module, webview2::create_environment_export)));
    if (!entry) {
        FreeLibrary(module);
        return error("the WebView2 loader " + utf8(path.wstring()) + " has no " + webview2::create_environment_export);
    }
    return WebViewLoader{module, entry};
}

std::string missing_runtime(HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return std::string("the Microsoft Edge WebView2 Runtime is not available (") + code +
           "); it is part of Windows 10 and 11, and can be installed from " + runtime_download;
}

}  // namespace brivane::platform::win32
