#include "platform/win32/shell/opener.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/win32/wide.h"

namespace brivane::platform::win32 {

Task<CommandResult> open_link(Invocation& inv) {
    return open_checked_link(inv, [](const std::string& link) -> Result<void> {
        const auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", wide(link).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (result <= 32) return error("no handler");
        return {};
    });
}

}  // namespace brivane::platform::win32
