// The panel font on Windows: SystemRoot read as UTF-16 and its Fonts folder
// the only place looked at; and the runtime missing altogether. This binary
// loads no stand-in runtime.
#include <gtest/gtest.h>

#include <fstream>

#include "../platform/win32/fixture.h"
#include "common/texts.h"
#include "system/system.h"
#include "vr/panel.h"
#include "vr/worker.h"

using namespace brivane;
using fixture::win32::ScratchFolder;
namespace fs = std::filesystem;

TEST(UiFont, OnlySystemRootsFontsFolder) {
    ScratchFolder dir;  // a name that is not ASCII
    ASSERT_FALSE(dir.path().empty());
    const fs::path windows = dir.path() / L"Windows \u00e9t\u00e9";
    fs::create_directories(windows / L"Fonts");
    fs::copy_file(BRIVANE_FIXTURE_FONT, windows / L"Fonts" / L"segoeui.ttf");
    const fs::path broken = dir.path() / L"broken";
    fs::create_directories(broken / L"Fonts");
    std::ofstream(broken / L"Fonts" / L"segoeui.ttf", std::ios::binary) << "not a font at all";
    struct Case {
        const char* what;
        std::optional<fs::path> root;
        std::string_view error;  // empty: a font
    } cases[] = {
        {"the Windows folder", windows, {}},
        {"unset", std::nullopt, texts::font_not_found},
        {"empty", fs::path(), texts::font_unreadable},
        {"no Fonts folder below it", dir.path(), texts::font_unreadable},
        {"a file that is no font", broken, texts::font_invalid},
    };
    for (const auto& c : cases) {
        fixture::ScopedVariable root("SystemRoot", c.root);
        const auto sources = platform::ui_font_sources();
        EXPECT_EQ(sources.system_root, c.root) << c.what;
        EXPECT_FALSE(sources.desktop_font) << c.what;  // nothing to fall back on
        auto font = vr::load_panel_font();
        if (c.error.empty()) {
            EXPECT_TRUE(font.ok()) << c.what << ": " << font.error();
        } else {
            ASSERT_FALSE(font.ok()) << c.what;
            EXPECT_EQ(font.error(), c.error) << c.what;
        }
    }
}

TEST(VrRuntime, WithoutTheClientLibrarySteamVrIsUnavailable) {
    // No paths file either: nothing but the executable's folder is looked at.
    ScratchFolder local;
    fixture::ScopedVariable variable("LOCALAPPDATA", local.path());
    vr::VrWorkerSlot slot;
    auto r = vr::set_vr_overlay(slot, nullptr, true, "left");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), texts::vr_unavailable);
    EXPECT_TRUE(vr::set_vr_overlay(slot, nullptr, false, "left").ok());
}
