// Which addresses the external-link opener hands to the system, and in what
// form: the one it checked, written out from its parsed parts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brivane::platform {

// The address as it will be launched, or nothing for anything but a plain
// http, https, mailto or tel address whose written form reads back the same.
std::optional<std::string> launchable_link(std::string_view address);

}  // namespace brivane::platform
