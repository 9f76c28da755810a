/*
 * Loads a font and paints the panel in software. render_panel starts from fully transparent
 * pixels, lays down the card and then blends each line of text over it; text changes colour only,
 * so the card has to come first to give the pixels their alpha. draw_text takes characters from
 * next_char and asks the font for one coverage bitmap at a time. Drawing keeps no state between
 * calls.
 */
#include "vr/panel.h"

#include <fstream>
#include <iterator>

#include "common/texts.h"

namespace brivane::vr {
namespace {

constexpr Rgb card_colour{22, 22, 26};
constexpr uint8_t card_alpha = 248;
constexpr Rgb title_colour{151, 154, 164};
constexpr Rgb room_colour{245, 245, 248};
constexpr Rgb status_colour{165, 169, 181};
constexpr Rgb speaker_colour{113, 217, 167};
constexpr Rgb notice_colour{220, 221, 229};

constexpr double pen_start = 26.0;
// Leaves the same 26 pixel margin on the right as pen_start does on the left: 480 - 26 = 454.
constexpr double pen_limit = 454.0;
constexpr std::size_t max_characters = 100;
constexpr std::size_t max_speakers = 5;

std::optional<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

Result<Font> parse_file(const std::filesystem::path& path, int face_index) {
    auto bytes = read_whole(path);
    if (!bytes) return error(std::string(texts::font_unreadable));
    auto font = Font::parse(std::move(*bytes), face_index);
    if (!font) return error(std::string(texts::font_invalid));
    return std::move(*font);
}

// The next Unicode scalar value of a UTF-8 text; U+FFFD for a broken
// sequence, which then counts as one character.
char32_t next_char(std::string_view text, std::size_t& i) {
    const auto b0 = uint8_t(text[i]);
    // Checks the length before it reads, so bits(k) is used only on bytes that cont(k) has
    // accepted. The first byte is read unchecked: i must be below text.size().
    auto cont = [&](std::size_t k) { return i + k < text.size() && (uint8_t(text[i + k]) & 0xC0) == 0x80; };
    auto bits = [&](std::size_t k) { return char32_t(uint8_t(text[i + k]) & 0x3F); };
    char32_t c = 0xFFFD;
    std::size_t len = 1;
    if (b0 < 0x80) {
        c = b0;
    } else if (b0 >= 0xC2 && b0 < 0xE0 && cont(1)) {
        // C2 B7 gives (2 << 6) | 0x37 = 0xB7, the middle dot. Lead bytes C0 and C1 could only
        // spell ASCII the long way, so they stay broken.
        c = (char32_t(b0 & 0x1F) << 6) | bits(1);
        len = 2;
    } else if (b0 >= 0xE0 && b0 < 0xF0 && cont(1) && cont(2)) {
        c = (char32_t(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
        len = 3;
        // Overlong forms and surrogates are replaced but still use up all three bytes: ED A0 80
        // decodes to 0xD800 and becomes one U+FFFD, not three.
        if (c < 0x800 || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
    } else if (b0 >= 0xF0 && b0 < 0xF5 && cont(1) && cont(2) && cont(3)) {
        c = (char32_t(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
        len = 4;
        if (c < 0x10000 || c > 0x10FFFF) c = 0xFFFD;
    }
    i += len;
    return c;
}

// Mixes linearly and drops the fraction: 22 towards 245 at 0.5 is 133.5, stored as 133. The clamp
// keeps the cast within a byte.
uint8_t blend(uint8_t old, uint8_t colour, float c) {
    float v = float(old) * (1.0f - c) + float(colour) * c;
    if (v < 0) v = 0;
    if (v > 255) v = 255;
    return uint8_t(v);
}

void draw_card(Picture& picture) {
    for (int y = 0; y < panel_height; ++y) {
        // The top and left edges measure from 20, the bottom and right from
        // 300 and 460: the card is one pixel wider and taller at those ends.
        const int dy = y < 20 ? 20 - y : (y < 300 ? 0 : y - 300);
        for (int x = 0; x < panel_width; ++x) {
            const int dx = x < 20 ? 20 - x : (x < 460 ? 0 : x - 460);
            // Only near a corner are both distances above zero, which rounds it with radius 20.
            // Pixel (0, 0) gives 800 and stays transparent; (20, 0) gives exactly 400 and is
            // painted.
            if (dx * dx + dy * dy > 400) continue;
            uint8_t* p = &picture[(std::size_t(y) * panel_width + std::size_t(x)) * 4];
            p[0] = card_colour.r;
            p[1] = card_colour.g;
            p[2] = card_colour.b;
            p[3] = card_alpha;
        }
    }
}

}  // namespace

Result<Font> load_panel_font(const FontSources& sources) {
    const auto& root = sources.system_root;
    // An empty root counts only when there is no desktop lookup to use instead; it then ends in
    // the error below.
    const bool use_root = root && (!root->empty() || !sources.desktop_font);
    if (use_root) {
        // An empty root would name Fonts/segoeui.ttf below the working folder.
        if (root->empty()) return error(std::string(texts::font_unreadable));
        return parse_file(*root / "Fonts" / "segoeui.ttf", 0);
    }
    if (!sources.desktop_font) return error(std::string(texts::font_not_found));
    auto file = sources.desktop_font();
    if (!file) return error(std::string(texts::font_not_found));
    return parse_file(file->path, file->face_index);
}

Result<Font> load_panel_font() { return load_panel_font(platform::ui_font_sources()); }

void draw_text(Picture& picture, const Font& font, std::string_view text, int top, double size, Rgb colour) {
    const int baseline = top + int(size);
    double pen = pen_start;
    std::size_t i = 0;
    for (std::size_t count = 0; count < max_characters && i < text.size(); ++count) {
        const char32_t c = next_char(text, i);
        const GlyphBitmap glyph = font.rasterise(font.glyph_index(c), size);
        const double next = pen + glyph.advance;
        // Ends the line at the first glyph that does not fit, even if a narrower one follows.
        if (next > pen_limit) break;
        // The pen keeps its fraction and only the drawing position is cut to a whole pixel, so
        // rounding does not add up along the line.
        const int x0 = int(pen) + glyph.left;
        // bottom is the bitmap's lower edge measured upwards from the baseline. With baseline 40,
        // height 12 and bottom -3, the rows run from 31 to 42, below the baseline as a descender
        // needs.
        const int y0 = baseline - (glyph.height + glyph.bottom);
        for (int row = 0; row < glyph.height; ++row) {
            const int y = y0 + row;
            if (y < 0 || y >= panel_height) continue;
            for (int col = 0; col < glyph.width; ++col) {
                const int x = x0 + col;
                if (x < 0 || x >= panel_width) continue;
                const uint8_t coverage = glyph.coverage[std::size_t(row) * std::size_t(glyph.width) + std::size_t(col)];
                if (coverage == 0) continue;
                const float k = float(coverage) / 255.0f;
                uint8_t* p = &picture[(std::size_t(y) * panel_width + std::size_t(x)) * 4];
                p[0] = blend(p[0], colour.r, k);
                p[1] = blend(p[1], colour.g, k);
                p[2] = blend(p[2], colour.b, k);
            }
        }
        pen = next;
    }
}

std::string status_line(const OverlayState& state) {
    // Deafened wins when both flags are set.
    std::string line(state.deafened ? texts::panel_deafened : state.muted ? texts::panel_muted : texts::panel_live);
    if (state.ping) line += "  \u00B7  " + std::to_string(*state.ping) + " ms";
    return line;
}

Picture render_panel(const Font& font, const std::optional<OverlayState>& call_state) {
    Picture picture(panel_bytes, 0);
    draw_card(picture);
    draw_text(picture, font, texts::panel_title, 24, 16, title_colour);
    if (!call_state) {
        draw_text(picture, font, texts::panel_no_call, 70, 19, room_colour);
        return picture;
    }
    const OverlayState& s = *call_state;
    draw_text(picture, font, s.room.empty() ? texts::panel_no_room : std::string_view(s.room), 58, 24, room_colour);
    draw_text(picture, font, status_line(s), 96, 16, status_colour);
    // Rows start at 132, 157, 182, 207 and 232, so the fifth has its baseline at 249, clear of the
    // notice that starts at 283.
    for (std::size_t k = 0; k < s.speakers.size() && k < max_speakers; ++k)
        draw_text(picture, font, "\u25CF  " + s.speakers[k], 132 + 25 * int(k), 17, speaker_colour);
    if (s.notice) draw_text(picture, font, *s.notice, 283, 14, notice_colour);
    return picture;
}

}  // namespace brivane::vr
