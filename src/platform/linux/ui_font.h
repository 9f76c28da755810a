// The font source on Linux: the desktop's user-interface font, as fontconfig
// resolves it, when SystemRoot does not name one.
#pragma once

#include "platform/ui_font.h"

namespace brivane::platform {

// The file of the desktop's font for the generic family "sans-serif", after
// the user's and the system's substitutions; nothing when there is no font
// at all.
std::optional<FontFile> ui_font_file();

}  // namespace brivane::platform
