// The font source: where the panel's font file is looked for, as each
// system's adapter knows it (the Windows folder; fontconfig on Linux).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace brivane::platform {

struct FontFile {
    std::filesystem::path path;
    int face_index = 0;  // the face inside a collection file
};

// With system_root set and not empty, the font is
// <system_root>/Fonts/segoeui.ttf; otherwise desktop_font names the file.
// Without desktop_font the first rule stands alone (an empty root is then an
// unreadable path, never one relative to the working directory).
struct FontSources {
    std::optional<std::filesystem::path> system_root;
    std::function<std::optional<FontFile>()> desktop_font;
};

// This system's sources: the environment's SystemRoot, and where the
// desktop has a font service of its own, the font it chooses.
FontSources ui_font_sources();

}  // namespace brivane::platform
