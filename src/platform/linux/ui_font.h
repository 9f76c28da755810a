// The font source on Linux: the desktop's user-interface font, as fontconfig
// resolves it.
#pragma once

#include "platform/ui_font.h"
