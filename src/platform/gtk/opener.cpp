#include "platform/gtk/opener.h"

#include <gio/gio.h>

#include "common/texts.h"
#include "platform/links.h"
#include "platform/gtk/glib_ptr.h"

namespace brivane::platform::gtk {

Task<CommandResult> open_link(Invocation& inv) {
    auto address = arg<std::string>(inv, "url");
    if (!address) co_return std::move(address).take_error();
    auto link = launchable_link(*address);
    if (!link) co_return error(std::string(texts::link_refused));
    // The launch is the main thread's work; this worker does not wait for it.
    auto launched = co_await inv.app.on_main([&link]() -> Result<void> {
        GErrorHolder err;
        if (!g_app_info_launch_default_for_uri(link->c_str(), nullptr, err.out())) return error("no handler");
        return {};
    });
    if (!launched) co_return error(std::string(texts::link_failed));
    co_return Json(nullptr);
}

}  // namespace brivane::platform::gtk
