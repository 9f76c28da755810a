// The panel font on Windows through DirectWrite: the file's bytes handed to
// it from memory, each glyph's coverage from a grayscale glyph-run analysis.
#include "vr/font.h"

#include <windows.h>

#include <dwrite_3.h>

#include <cmath>

namespace brivane::vr {
namespace {

// Releases a COM interface with its owner.
template <class T>
class Com {
public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p_) p_->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T** out() { return &p_; }

private:
    T* p_ = nullptr;
};

// The loader's place in the factory, given up once the file and the face
// that read through it are gone.
struct Registration {
    IDWriteFactory5* factory = nullptr;
    IDWriteFontFileLoader* loader = nullptr;
    ~Registration() {
        if (factory) factory->UnregisterFontFileLoader(loader);
    }
};

}  // namespace

struct Font::Impl {
    // Released from the bottom up.
    Com<IDWriteFactory5> factory;
    Com<IDWriteInMemoryFontFileLoader> loader;
    Registration registration;
    Com<IDWriteFontFile> file;
    Com<IDWriteFontFace> face;
    double units_per_em = 0;
};

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;
Font::~Font() = default;

std::optional<Font> Font::parse(std::string bytes, int face_index) {
    if (bytes.empty() || bytes.size() > UINT32_MAX || face_index < 0) return std::nullopt;
    auto impl = std::make_unique<Impl>();
    // A factory per font: a font lives on one thread (a worker, a test) and
    // its loader is registered with this factory alone.
    if (FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_ISOLATED, __uuidof(IDWriteFactory5),
                                   reinterpret_cast<IUnknown**>(impl->factory.out()))))
        return std::nullopt;
    if (FAILED(impl->factory->CreateInMemoryFontFileLoader(impl->loader.out()))) return std::nullopt;
    if (FAILED(impl->factory->RegisterFontFileLoader(impl->loader.get()))) return std::nullopt;
    impl->registration.factory = impl->factory.get();
    impl->registration.loader = impl->loader.get();
    // No owner: the loader keeps a copy of its own.
    if (FAILED(impl->loader->CreateInMemoryFontFileReference(impl->factory.get(), bytes.data(), UINT32(bytes.size()),
                                                             nullptr, impl->file.out())))
        return std::nullopt;
    BOOL supported = FALSE;
    DWRITE_FONT_FILE_TYPE file_type{};
    DWRITE_FONT_FACE_TYPE face_type{};
    UINT32 faces = 0;
    if (FAILED(impl->file->Analyze(&supported, &file_type, &face_type, &faces)) || !supported ||
        UINT32(face_index) >= faces)
        return std::nullopt;
    // Outlines only, as on every other system: no bitmap-only faces.
    if (face_type != DWRITE_FONT_FACE_TYPE_TRUETYPE && face_type != DWRITE_FONT_FACE_TYPE_TRUETYPE_COLLECTION &&
        face_type != DWRITE_FONT_FACE_TYPE_CFF && face_type != DWRITE_FONT_FACE_TYPE_OPENTYPE_COLLECTION)
        return std::nullopt;
    IDWriteFontFile* files[] = {impl->file.get()};
    if (FAILED(impl->factory->CreateFontFace(face_type, 1, files, UINT32(face_index), DWRITE_FONT_SIMULATIONS_NONE,
                                             impl->face.out())))
        return std::nullopt;
    DWRITE_FONT_METRICS metrics{};
    impl->face->GetMetrics(&metrics);
    if (metrics.designUnitsPerEm == 0) return std::nullopt;
    impl->units_per_em = metrics.designUnitsPerEm;
    return Font(std::move(impl));
}

uint32_t Font::glyph_index(char32_t c) const {
    const UINT32 code = UINT32(c);
    UINT16 index = 0;
    if (FAILED(impl_->face->GetGlyphIndices(&code, 1, &index))) return 0;
    return index;
}

GlyphBitmap Font::rasterise(uint32_t glyph, double size) const {
    GlyphBitmap out;
    if (!(size > 0) || size > 4096 || glyph > 0xFFFF) return out;
    const UINT16 index = UINT16(glyph);
    DWRITE_GLYPH_METRICS metrics{};
    if (FAILED(impl_->face->GetDesignGlyphMetrics(&index, 1, &metrics, FALSE))) return out;
    // The outline's own advance, unrounded, as the pen expects.
    out.advance = double(metrics.advanceWidth) * size / impl_->units_per_em;

    const FLOAT no_advance = 0;
    const DWRITE_GLYPH_OFFSET no_offset{};
    DWRITE_GLYPH_RUN run{};
    run.fontFace = impl_->face.get();
    run.fontEmSize = FLOAT(size);
    run.glyphCount = 1;
    run.glyphIndices = &index;
    run.glyphAdvances = &no_advance;
    run.glyphOffsets = &no_offset;
    // Symmetric anti-aliasing without grid fitting: the unhinted outline's
    // coverage in both directions, one alpha value per pixel.
    Com<IDWriteGlyphRunAnalysis> analysis;
    if (FAILED(impl_->factory->CreateGlyphRunAnalysis(&run, nullptr, DWRITE_RENDERING_MODE1_NATURAL_SYMMETRIC,
                                                      DWRITE_MEASURING_MODE_NATURAL, DWRITE_GRID_FIT_MODE_DISABLED,
                                                      DWRITE_TEXT_ANTIALIAS_MODE_GRAYSCALE, 0, 0, analysis.out())))
        return out;
    // Grayscale coverage comes as one byte per pixel; a system that gives
    // it in the three-byte texture instead gives each byte the same.
    DWRITE_TEXTURE_TYPE type = DWRITE_TEXTURE_ALIASED_1x1;
    RECT bounds{};
    if (FAILED(analysis->GetAlphaTextureBounds(type, &bounds))) return out;
    if (bounds.right <= bounds.left || bounds.bottom <= bounds.top) {
        type = DWRITE_TEXTURE_CLEARTYPE_3x1;
        if (FAILED(analysis->GetAlphaTextureBounds(type, &bounds))) return out;
    }
    const int width = int(bounds.right - bounds.left);
    const int height = int(bounds.bottom - bounds.top);
    if (width <= 0 || height <= 0) return out;  // a space: only its advance
    const std::size_t depth = type == DWRITE_TEXTURE_ALIASED_1x1 ? 1 : 3;
    std::vector<BYTE> texture(std::size_t(width) * std::size_t(height) * depth);
    if (FAILED(analysis->CreateAlphaTexture(type, &bounds, texture.data(), UINT32(texture.size())))) return out;
    out.left = int(bounds.left);
    out.bottom = -int(bounds.bottom);
    out.width = width;
    out.height = height;
    out.coverage.resize(std::size_t(width) * std::size_t(height));
    for (std::size_t i = 0; i < out.coverage.size(); ++i) {
        unsigned sum = 0;
        for (std::size_t k = 0; k < depth; ++k) sum += texture[depth * i + k];
        out.coverage[i] = uint8_t((sum + depth / 2) / depth);
    }
    return out;
}

}  // namespace brivane::vr
