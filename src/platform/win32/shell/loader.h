// The web view's loader: WebView2Loader.dll from the executable's own
// folder, never from the current folder or the search path, and the one
// entry of it that makes an environment.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "common/result.h"
#include "platform/win32/webview2/environment.h"

namespace brivane::platform::win32 {

// Where a system without the runtime gets it.
inline constexpr char runtime_download[] = "https://developer.microsoft.com/microsoft-edge/webview2/";

struct WebViewLoader {
    HMODULE module = nullptr;  // kept loaded until the process ends
    webview2::CreateEnvironmentWithOptions create_environment = nullptr;
};

// The folder of the running executable.
std::filesystem::path executable_folder();

// Loads the loader from `folder`; the error names the file it looked for.
Result<WebViewLoader> load_webview_loader(const std::filesystem::path& folder = executable_folder());

// The description of an environment that could not be made: no WebView2
// runtime on this system, and where to get it.
std::string missing_runtime(HRESULT result);

}  // namespace brivane::platform::win32
