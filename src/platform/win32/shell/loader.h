// The web view's loader: WebView2Loader.dll from the executable's own
// folder, never from the current folder or the search path, and the one
// entry of it that makes an environment.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <filesystem>
#include <string>

#include "common/result.h"

namespace brivane::platform::win32 {

inline constexpr wchar_t webview_loader_file[] = L"WebView2Loader.dll";
inline constexpr char environment_entry[] = "CreateCoreWebView2EnvironmentWithOptions";
inline constexpr char runtime_download[] = "https://developer.microsoft.com/microsoft-edge/webview2/";

// The entry's published signature; the handler and the options are COM
// interfaces, passed through as such.
using CreateEnvironmentEntry = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                        IUnknown* options, IUnknown* completed_handler);

struct WebViewLoader {
    HMODULE module = nullptr;  // kept loaded until the process ends
    CreateEnvironmentEntry create_environment = nullptr;
};

// The folder of the running executable.
std::filesystem::path executable_folder();

// Loads the loader from `folder`; the error names the file it looked for.
Result<WebViewLoader> load_webview_loader(const std::filesystem::path& folder = executable_folder());

// The description of an environment that could not be made: no WebView2
// runtime on this system, and where to get it.
std::string missing_runtime(HRESULT result);

}  // namespace brivane::platform::win32
