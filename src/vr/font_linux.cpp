/*
 * Parses a font held in memory with FreeType and renders its glyphs to 8-bit coverage. glyph_index
 * gives the glyph number that rasterise takes. rasterise works in the face's one glyph slot and
 * remembers the last size, so even const calls change shared state and must not overlap.
 */
#include "vr/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>

namespace brivane::vr {

struct Font::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::string bytes;  // FreeType reads the face from these while it lives
    mutable double size = -1;

    ~Impl() {
        // The face goes before its library, and bytes outlives both, as members are destroyed
        // after this body.
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;
Font::~Font() = default;

std::optional<Font> Font::parse(std::string bytes, int face_index) {
    auto impl = std::make_unique<Impl>();
    impl->bytes = std::move(bytes);
    // A library per font: fonts live on different threads (a worker, a test)
    // and FreeType's library object is not shared safely between them.
    if (FT_Init_FreeType(&impl->library) != 0) return std::nullopt;
    // The face points into impl->bytes, so the Impl stays put on the heap and only its pointer
    // moves.
    if (FT_New_Memory_Face(impl->library, reinterpret_cast<const FT_Byte*>(impl->bytes.data()),
                           FT_Long(impl->bytes.size()), face_index, &impl->face) != 0)
        return std::nullopt;
    if (!FT_IS_SCALABLE(impl->face)) return std::nullopt;
    FT_Select_Charmap(impl->face, FT_ENCODING_UNICODE);
    return Font(std::move(impl));
}

uint32_t Font::glyph_index(char32_t c) const { return FT_Get_Char_Index(impl_->face, FT_ULong(c)); }

GlyphBitmap Font::rasterise(uint32_t glyph, double size) const {
    GlyphBitmap out;
    // Written as a negation so that NaN is turned away too.
    if (!(size > 0) || size > 4096) return out;
    if (impl_->size != size) {
        // Sizes are in 64ths of a point, and at 72 dpi a point is a pixel: 12.5 becomes 800.
        if (FT_Set_Char_Size(impl_->face, 0, FT_F26Dot6(std::lround(size * 64)), 72, 72) != 0) return out;
        impl_->size = size;
    }
    // Unhinted outlines keep the advances fractional, as the pen expects.
    if (FT_Load_Glyph(impl_->face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return out;
    FT_GlyphSlot slot = impl_->face->glyph;
    // A 16.16 fixed-point value: 425984 is 6.5 pixels. Taken before rendering, so it survives a
    // failed render.
    out.advance = double(slot->linearHoriAdvance) / 65536.0;
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return out;
    const FT_Bitmap& bm = slot->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return out;
    out.left = slot->bitmap_left;
    out.width = int(bm.width);
    out.height = int(bm.rows);
    // With the top 9 above the baseline and 12 rows, the bottom is -3.
    out.bottom = slot->bitmap_top - out.height;
    out.coverage.resize(std::size_t(out.width) * std::size_t(out.height));
    for (int row = 0; row < out.height; ++row) {
        // Source rows may be padded: at width 5 and pitch 8, row 2 is read from 16 and written to
        // 10.
        const unsigned char* src = bm.buffer + std::ptrdiff_t(row) * bm.pitch;
        std::memcpy(out.coverage.data() + std::size_t(row) * std::size_t(out.width), src, std::size_t(out.width));
    }
    return out;
}

}  // namespace brivane::vr
