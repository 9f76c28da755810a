/*
 * Asks Windows for per-user folders as wide strings and turns a missing or empty answer into an
 * error or nothing, so that no path is built on it.
 */
#include "platform/win32/folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>
#include <string>

#include "platform/win32/wide.h"

namespace brivane::platform::win32 {

Result<std::filesystem::path> roaming_app_data() {
    PWSTR raw = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DONT_VERIFY, nullptr, &raw);
    // Owned before the checks, because the buffer has to be freed even when the call fails.
    std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(raw, CoTaskMemFree);
    if (FAILED(hr) || !raw || !*raw) return error("no roaming application-data folder");
    std::filesystem::path folder(raw);
    if (!folder.is_absolute()) return error("no roaming application-data folder");
    return folder;
}

Result<std::filesystem::path> config_folder(std::string_view identifier) {
    auto base = roaming_app_data();
    if (!base) return base;
    return *base / wide(identifier);
}

std::optional<std::filesystem::path> folder_variable(const wchar_t* name) {
    // The size asked first; the value may change in between, so asked again.
    for (int round = 0; round < 4; ++round) {
        const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
        if (needed <= 1) return std::nullopt;  // unset (0) or empty (1)
        std::wstring value(needed, L'\0');
        const DWORD got = GetEnvironmentVariableW(name, value.data(), needed);
        if (got == 0) return std::nullopt;
        // Success returns the length without the terminator: C:\x needs 5 and gets 4. A value that
        // has grown meanwhile returns its new size instead, which leads to another round, four at
        // most.
        if (got < needed) {
            value.resize(got);
            return std::filesystem::path(value);
        }
    }
    return std::nullopt;
}

}  // namespace brivane::platform::win32
