/*
 * Passes the link through the check shared in platform/links.h, then launches the form it hands
 * back, turning a failed launch into an error result.
 */
#include "platform/gtk/opener.h"

#include <gio/gio.h>

#include "platform/links.h"
#include "platform/gtk/glib_ptr.h"

namespace brivane::platform::gtk {

Task<CommandResult> open_link(Invocation& inv) {
    return open_checked_link(inv, [](const std::string& link) -> Result<void> {
        GErrorHolder err;
        if (!g_app_info_launch_default_for_uri(link.c_str(), nullptr, err.out())) return error("no handler");
        return {};
    });
}

}  // namespace brivane::platform::gtk
