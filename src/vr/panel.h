// The wrist panel's picture: a dark rounded card with the title, the room,
// the microphone state and ping, up to five speakers and a notice, built
// from nothing on every frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/overlay_state.h"
#include "common/result.h"
#include "platform/ui_font.h"
#include "vr/font.h"

namespace brivane::vr {

inline constexpr int panel_width = 480;
inline constexpr int panel_height = 320;
inline constexpr std::size_t panel_bytes = std::size_t(panel_width) * panel_height * 4;

// Red, green, blue, alpha per pixel, rows from the top, no gaps.
using Picture = std::vector<uint8_t>;

struct Rgb {
    uint8_t r, g, b;
};

// Where the panel font comes from (see platform::FontSources).
using FontSources = platform::FontSources;

Result<Font> load_panel_font(const FontSources& sources);
// The rule of this system (platform::ui_font_sources).
Result<Font> load_panel_font();

// One line: baseline at top + the size's whole part, pen from x = 26, at
// most 100 characters, cut before a glyph whose advance would pass x = 454.
// Blends the colour by coverage into red, green and blue; alpha is kept.
void draw_text(Picture& picture, const Font& font, std::string_view text, int top, double size, Rgb colour);

// A new picture for this call state, or the no-call picture.
Picture render_panel(const Font& font, const std::optional<OverlayState>& call_state);

// The status line: the microphone word, then the ping when there is one.
std::string status_line(const OverlayState& state);

}  // namespace brivane::vr
