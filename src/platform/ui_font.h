// The font source: where the desktop's user-interface font is, as each
// system's adapter finds it (fontconfig on Linux).
#pragma once

#include <filesystem>
#include <optional>

namespace brivane::platform {

struct FontFile {
    std::filesystem::path path;
    int face_index = 0;  // the face inside a collection file
};

// The file of the desktop's font for the generic family "sans-serif", after
// the user's and the system's substitutions; nothing when there is no font
// at all.
std::optional<FontFile> ui_font_file();

}  // namespace brivane::platform
