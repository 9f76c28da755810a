// A TrueType font parsed once and rasterised glyph by glyph: the only door
// to the system's rasteriser (FreeType on Linux, DirectWrite on Windows).
// Not thread-safe; the VR worker alone uses its font.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivane::vr {

struct GlyphBitmap {
    int left = 0;    // from the pen to the bitmap's left column
    int bottom = 0;  // from the baseline to the bitmap's bottom edge, y up
    int width = 0;
    int height = 0;
    double advance = 0;             // fractional pixels
    std::vector<uint8_t> coverage;  // width × height, rows from the top
};

class Font {
public:
    // Parses a font file's bytes; nothing when they are not a font.
    static std::optional<Font> parse(std::string bytes, int face_index = 0);

    Font(Font&&) noexcept;
    Font& operator=(Font&&) noexcept;
    ~Font();

    // 0, the missing-glyph shape, for characters the font lacks.
    uint32_t glyph_index(char32_t c) const;
    // A glyph at a pixel size; an empty bitmap when it cannot be drawn.
    GlyphBitmap rasterise(uint32_t glyph, double size) const;

private:
    struct Impl;
    explicit Font(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace brivane::vr
