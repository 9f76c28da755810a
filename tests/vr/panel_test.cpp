// The wrist panel's picture, drawn with DejaVu Sans and compared with the
// stored pictures in tests/vr/golden (rewrite them with
// BRIVANE_UPDATE_GOLDEN=1 after a deliberate change, and look at them).
//
// The stored pictures are FreeType's, and the Linux build must match them
// byte for byte. A build that draws with another rasteriser (DirectWrite on
// Windows) cannot: anti-aliasing and rounding differ from one to the next.
// There the alpha channel must still match exactly, and the text must sit
// where the stored picture has it: the same bands of rows with ink; each
// band's ink box within 1 pixel of the stored one at the left and right (a
// glyph too many or too few moves an edge by its width) and 2 at the top
// and bottom; its ink's vertical centre within half a pixel (a baseline one
// off moves it by one); and its ink, the colour's distance from the card's
// summed over the band, within 15 %. Where the text goes is the same code on
// every system, held exactly by the Linux build; this holds the rasteriser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "common/texts.h"
#include "png.h"
#include "temp_dir.h"
#include "vr/panel.h"

using namespace brivane;
using vr::Picture;

namespace {

const std::filesystem::path fixture_font = BRIVANE_FIXTURE_FONT;
const std::filesystem::path golden_dir = BRIVANE_GOLDEN_DIR;

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const vr::Font& font() {
    static const vr::Font f = [] {
        auto parsed = vr::Font::parse(file_bytes(fixture_font));
        if (!parsed) std::abort();
        return std::move(*parsed);
    }();
    return f;
}

uint8_t alpha(const Picture& p, int x, int y) { return p[(std::size_t(y) * vr::panel_width + std::size_t(x)) * 4 + 3]; }

OverlayState call(std::string room, std::optional<uint32_t> ping, std::vector<std::string> speakers,
                  std::optional<std::string> notice = std::nullopt) {
    OverlayState s;
    s.room = std::move(room);
    s.ping = ping;
    s.speakers = std::move(speakers);
    s.notice = std::move(notice);
    return s;
}

std::vector<std::string> speakers(int n) {
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i) names.push_back("Orateur " + std::to_string(i));
    return names;
}

Picture blank() { return Picture(vr::panel_bytes, 0); }

constexpr bool golden_exact = BRIVANE_GOLDEN_EXACT;

struct Band {
    int top = 0, bottom = 0, left = 0, right = 0;
    long ink = 0;
    double rows = 0;  // the ink's row numbers, weighted by the ink
    double centre() const { return rows / double(ink); }
};

// The runs of rows with ink on the card, top first.
std::vector<Band> text_bands(const Picture& p) {
    std::vector<Band> bands;
    bool open = false;
    for (int y = 0; y < vr::panel_height; ++y) {
        Band row{y, y, vr::panel_width, -1, 0};
        for (int x = 0; x < vr::panel_width; ++x) {
            const uint8_t* px = &p[(std::size_t(y) * vr::panel_width + std::size_t(x)) * 4];
            if (px[3] == 0) continue;
            const long ink = std::abs(px[0] - 22) + std::abs(px[1] - 22) + std::abs(px[2] - 26);
            if (ink == 0) continue;
            row.ink += ink;
            row.rows += double(ink) * y;
            row.left = std::min(row.left, x);
            row.right = std::max(row.right, x);
        }
        if (row.ink == 0) {
            open = false;
            continue;
        }
        if (!open) {
            bands.push_back(row);
        } else {
            Band& b = bands.back();
            b.bottom = y;
            b.left = std::min(b.left, row.left);
            b.right = std::max(b.right, row.right);
            b.ink += row.ink;
            b.rows += row.rows;
        }
        open = true;
    }
    return bands;
}

// What puts the drawn text elsewhere than the stored picture's; empty when
// nothing does.
std::string placement_differences(const Picture& drawn, const Picture& stored) {
    const auto a = text_bands(drawn), b = text_bands(stored);
    if (a.size() != b.size()) return std::to_string(a.size()) + " bands of text, stored " + std::to_string(b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string band = "band " + std::to_string(i);
        const int edges[][3] = {{a[i].top, b[i].top, 2}, {a[i].bottom, b[i].bottom, 2},
                                {a[i].left, b[i].left, 1}, {a[i].right, b[i].right, 1}};
        for (const auto& e : edges)
            if (std::abs(e[0] - e[1]) > e[2])
                return band + " edge at " + std::to_string(e[0]) + ", stored " + std::to_string(e[1]);
        if (std::abs(a[i].centre() - b[i].centre()) > 0.5)
            return band + " centred on row " + std::to_string(a[i].centre()) + ", stored " +
                   std::to_string(b[i].centre());
        if (std::abs(double(a[i].ink) - double(b[i].ink)) > 0.15 * double(b[i].ink))
            return band + " ink " + std::to_string(a[i].ink) + ", stored " + std::to_string(b[i].ink);
    }
    return {};
}

Picture line(std::string_view text, double size = 17) {
    Picture p = blank();
    vr::draw_text(p, font(), text, 100, size, {255, 255, 255});
    return p;
}

std::string repeat(std::string_view piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

}  // namespace

TEST(Panel, CardCornersAndEdges) {
    const Picture p = vr::render_panel(font(), std::nullopt);
    ASSERT_EQ(p.size(), 614400u);
    struct Case {
        int x, y;
        uint8_t alpha;
    } cases[] = {
        {0, 0, 0},     {479, 0, 0},     {0, 319, 0},     {479, 319, 0},      // corners
        {19, 0, 0},    {20, 0, 248},    {460, 0, 248},   {461, 0, 0},        // row 0
        {13, 1, 0},    {14, 1, 248},    {466, 1, 248},   {467, 1, 0},        // row 1
        {13, 319, 0},  {14, 319, 248},  {466, 319, 248}, {467, 319, 0},      // row 319
        {0, 19, 0},    {0, 20, 248},    {0, 300, 248},   {0, 301, 0},        // column 0
        {479, 13, 0},  {479, 14, 248},  {479, 306, 248}, {479, 307, 0},      // column 479
        {240, 160, 248},
    };
    for (const auto& c : cases) EXPECT_EQ(alpha(p, c.x, c.y), c.alpha) << c.x << "," << c.y;
    // The card's own colour where no text goes.
    const std::size_t at = (std::size_t(310) * 480 + 240) * 4;
    EXPECT_EQ(Picture(p.begin() + std::ptrdiff_t(at), p.begin() + std::ptrdiff_t(at + 4)),
              (Picture{22, 22, 26, 248}));
}

TEST(Panel, GoldenPictures) {
    struct Case {
        const char* name;
        std::optional<OverlayState> state;
    } cases[] = {
        {"no_call", std::nullopt},
        {"five_speakers", call("Salon général", 42, speakers(5), std::string("Lina a rejoint le salon"))},
        {"twelve_speakers", [] {
             auto s = call("Raid du jeudi", 0, speakers(12));
             s.deafened = true;
             s.muted = true;
             return s;
         }()},
        {"long_line", [] {
             auto s = call("", std::nullopt, {repeat("Wolfgang ", 12)}, repeat("Abc ", 40));
             s.muted = true;
             return s;
         }()},
    };
    // Only the rasteriser that drew them may rewrite them.
    const bool update = golden_exact && std::getenv("BRIVANE_UPDATE_GOLDEN") != nullptr;
    for (const auto& c : cases) {
        const Picture p = vr::render_panel(font(), c.state);
        const auto file = golden_dir / (std::string(c.name) + ".png");
        if (update) {
            ASSERT_TRUE(fixture::write_png(file, p, 480, 320));
        }
        auto stored = fixture::read_png(file, 480, 320);
        ASSERT_TRUE(stored) << file;
        const std::string differences = golden_exact ? (*stored == p ? "" : "not the same bytes")
                                                     : placement_differences(p, *stored);
        if (!differences.empty()) {
            const auto actual = std::filesystem::temp_directory_path() / (std::string("actual-") + c.name + ".png");
            (void)fixture::write_png(actual, p, 480, 320);
            ADD_FAILURE() << c.name << " differs from " << file << " (" << differences << "); drawn: " << actual;
        }
        // Text never touches alpha: it is the card's shape alone.
        const Picture card = vr::render_panel(font(), std::nullopt);
        for (std::size_t i = 3; i < p.size(); i += 4) ASSERT_EQ(p[i], card[i]) << c.name << " byte " << i;
    }
}

TEST(Panel, PicturesThatMustMatch) {
    auto with = [](auto change) {
        OverlayState s = call("Salon", 12, speakers(3), std::nullopt);
        change(s);
        return vr::render_panel(font(), s);
    };
    struct Case {
        const char* what;
        Picture a, b;
        bool same;
    } cases[] = {
        {"empty notice draws nothing", with([](OverlayState& s) { s.notice = ""; }), with([](OverlayState&) {}), true},
        {"empty room reads Aucun appel", with([](OverlayState& s) { s.room = ""; }),
         with([](OverlayState& s) { s.room = "Aucun appel"; }), true},
        {"deafened wins over muted", with([](OverlayState& s) { s.deafened = s.muted = true; }),
         with([](OverlayState& s) { s.deafened = true; }), true},
        {"only five speakers", with([](OverlayState& s) { s.speakers = speakers(12); }),
         with([](OverlayState& s) { s.speakers = speakers(5); }), true},
        {"the fifth speaker is drawn", with([](OverlayState& s) { s.speakers = speakers(5); }),
         with([](OverlayState& s) { s.speakers = speakers(4); }), false},
        {"ping 0 is shown", with([](OverlayState& s) { s.ping = 0; }),
         with([](OverlayState& s) { s.ping = std::nullopt; }), false},
        {"a missing glyph has the font's missing shape", line("\U0010FFFD"), line("\uE000"), true},
        {"a control character is looked up too", line("\x01"), line("\uE000"), true},
        {"a missing glyph is drawn", line("\U0010FFFD"), blank(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.same) << c.what;
}

TEST(Panel, StatusLine) {
    struct Case {
        bool muted, deafened;
        std::optional<uint32_t> ping;
        const char* line;
    } cases[] = {
        {false, false, 42, "Micro actif  \u00B7  42 ms"},
        {true, false, 0, "Micro coupé  \u00B7  0 ms"},
        {true, true, std::nullopt, "Casque coupé"},
        {false, true, 4294967295u, "Casque coupé  \u00B7  4294967295 ms"},
        {false, false, std::nullopt, "Micro actif"},
    };
    for (const auto& c : cases) {
        OverlayState s;
        s.muted = c.muted;
        s.deafened = c.deafened;
        s.ping = c.ping;
        EXPECT_EQ(vr::status_line(s), c.line);
    }
}

TEST(Panel, LongLineStopsAtTheLastWholeGlyphBefore454) {
    // Whole glyphs are kept while their advance ends at or before x = 454.
    const auto w = font().rasterise(font().glyph_index(U'W'), 17);
    const int fits = int((454.0 - 26.0) / w.advance);
    ASSERT_LT(fits, 60);
    const std::string many = repeat("W", 60);
    EXPECT_EQ(line(many), line(repeat("W", fits)));
    EXPECT_NE(line(repeat("W", fits)), line(repeat("W", fits - 1)));
    // Nothing is painted at or right of the limit's glyph cell.
    const Picture p = line(many);
    for (int y = 0; y < 320; ++y)
        for (int x = 460; x < 480; ++x) ASSERT_EQ(p[(std::size_t(y) * 480 + std::size_t(x)) * 4], 0) << x << "," << y;
}

TEST(Panel, AtMostOneHundredCharacters) {
    // Combining accents take no room, so only the count can stop the line.
    const std::string accents98 = repeat("\u0301", 98), accents97 = repeat("\u0301", 97);
    EXPECT_EQ(line("a" + accents98 + "bc", 14), line("a" + accents98 + "b", 14));
    EXPECT_NE(line("a" + accents97 + "bc", 14), line("a" + accents97 + "b", 14));
}

TEST(PanelFont, SourcesAndTexts) {
    fixture::TempDir dir;
    const auto fonts = dir.path() / "windows";
    dir.write("windows/Fonts/segoeui.ttf", file_bytes(fixture_font));
    dir.write("broken/Fonts/segoeui.ttf", "not a font at all");
    const auto desktop = [&](std::optional<std::filesystem::path> file) {
        return [file]() -> std::optional<platform::FontFile> {
            if (!file) return std::nullopt;
            return platform::FontFile{*file, 0};
        };
    };
    using Sources = vr::FontSources;
    struct Case {
        const char* what;
        Sources sources;
        std::string_view error;  // empty: a font
    } cases[] = {
        {"root set", Sources{fonts, desktop(std::nullopt)}, {}},
        {"root without the font", Sources{dir.path(), desktop(fixture_font)}, texts::font_unreadable},
        {"root with a broken file", Sources{dir.path() / "broken", {}}, texts::font_invalid},
        {"unset: the desktop's font", Sources{std::nullopt, desktop(fixture_font)}, {}},
        {"empty: the desktop's font", Sources{std::filesystem::path(), desktop(fixture_font)}, {}},
        {"unset, no desktop font", Sources{std::nullopt, desktop(std::nullopt)}, texts::font_not_found},
        {"desktop font unreadable", Sources{std::nullopt, desktop(dir.path() / "none.ttf")}, texts::font_unreadable},
        {"root rule alone: unset", Sources{std::nullopt, {}}, texts::font_not_found},
        {"root rule alone: empty", Sources{std::filesystem::path(), {}}, texts::font_unreadable},
    };
    for (const auto& c : cases) {
        auto r = vr::load_panel_font(c.sources);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << c.what << ": " << r.error();
        } else {
            ASSERT_FALSE(r.ok()) << c.what;
            EXPECT_EQ(r.error(), c.error) << c.what;
        }
    }
}

TEST(PanelFont, EmptyRootNeverReadsTheWorkingFolder) {
    fixture::TempDir dir;
    dir.write("Fonts/segoeui.ttf", file_bytes(fixture_font));
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto r = vr::load_panel_font(vr::FontSources{std::filesystem::path(), {}});
    std::filesystem::current_path(old);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), texts::font_unreadable);
}
