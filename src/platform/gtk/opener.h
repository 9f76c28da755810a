// The external-link opener's command on GTK: hands the address to the
// desktop's default handler.
#pragma once

#include <string>
#include <string_view>

#include "platform/bridge.h"
#include "platform/links.h"

namespace brivane::platform::gtk {

// The command's body: launches the address in the form it checked
// (platform/links.h).
Task<CommandResult> open_link(Invocation& inv);

}  // namespace brivane::platform::gtk
