// The external-link opener's command on Windows: hands the checked address
// to the system's default handler.
#pragma once

#include "platform/bridge.h"
#include "platform/links.h"

namespace brivane::platform::win32 {

Task<CommandResult> open_link(Invocation& inv);

}  // namespace brivane::platform::win32
