// The client library on Windows: loaded by full path with the system's
// folders for what it needs in turn, never through the DLL search order.
#include "vr/runtime_windows.h"

#include <windows.h>

#include <string>

#include "platform/win32/folders.h"
#include "platform/win32/wide.h"
#include "vr/runtime.h"
#include "vr/runtime_search.h"

namespace brivane::vr {
namespace {

std::filesystem::path executable_folder() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (n == 0 || n >= path.size()) return {};
    path.resize(n);
    return std::filesystem::path(path).parent_path();
}

void* export_of(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace

std::vector<std::filesystem::path> windows_library_paths() {
    const auto local = platform::win32::local_app_data();
    const LibraryPlaces places{
        .file_name = "openvr_api.dll",
        .beside = executable_folder(),
        .paths_file = local ? *local / L"openvr" / L"openvrpaths.vrpath" : std::filesystem::path(),
        .in_runtime = std::filesystem::path(L"bin") / L"win64",
    };
    std::vector<std::filesystem::path> paths;
    for (const auto& candidate : library_candidates(places)) {
        std::filesystem::path path(platform::win32::wide(candidate));
        // The bare name would be the loader's search: current folder, PATH.
        if (path.is_absolute()) paths.push_back(std::move(path));
    }
    return paths;
}

bool Runtime::find(Runtime& out) {
    for (const auto& path : windows_library_paths()) {
        // What the library needs in turn comes from its own folder or the system's.
        HMODULE library =
            LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        // Never freed once used: the runtime's client may keep threads of its own.
        if (library && out.bind(library, export_of)) return true;
        if (library) FreeLibrary(library);
    }
    return false;
}

}  // namespace brivane::vr
