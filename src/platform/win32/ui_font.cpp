// The font source on Windows: the Windows folder that SystemRoot names, and
// nothing else to fall back on.
#include "platform/ui_font.h"

#include <windows.h>

#include <string>

namespace brivane::platform {
namespace {

// The variable as UTF-16; nothing when it is unset, an empty path when it
// is set to nothing.
std::optional<std::filesystem::path> variable(const wchar_t* name) {
    std::wstring value(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(name, value.data(), DWORD(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::filesystem::path();
        }
        if (n < value.size()) {
            value.resize(n);
            return std::filesystem::path(value);
        }
        value.resize(n);  // too small: n is the size it needs
    }
    return std::nullopt;
}

}  // namespace

FontSources ui_font_sources() { return {.system_root = variable(L"SystemRoot"), .desktop_font = {}}; }

}  // namespace brivane::platform
