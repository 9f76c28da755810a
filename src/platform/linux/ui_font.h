// The desktop's user-interface font, as fontconfig resolves it.
#pragma once

#include <filesystem>
#include <optional>

namespace brivane::platform {

struct FontFile {
    std::filesystem::path path;
    int face_index = 0;  // the face inside a collection file
};

// The file of the font that fontconfig picks for the generic family
// "sans-serif", after the user's and the system's substitutions; nothing
// when fontconfig finds no font at all.
std::optional<FontFile> ui_font_file();

}  // namespace brivane::platform
