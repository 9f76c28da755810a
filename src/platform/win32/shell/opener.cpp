#include "platform/win32/shell/opener.h"

#include <windows.h>
#include <shellapi.h>

#include "common/texts.h"
#include "platform/win32/wide.h"

namespace brivane::platform::win32 {

Task<CommandResult> open_link(Invocation& inv) {
    auto address = arg<std::string>(inv, "url");
    if (!address) co_return std::move(address).take_error();
    auto link = launchable_link(*address);
    if (!link) co_return error(std::string(texts::link_refused));
    // The launch is the main thread's work; this worker does not wait for it.
    auto launched = co_await inv.app.on_main([&link]() -> Result<void> {
        const auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", wide(*link).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (result <= 32) return error("no handler");
        return {};
    });
    if (!launched) co_return error(std::string(texts::link_failed));
    co_return Json(nullptr);
}

}  // namespace brivane::platform::win32
