// The panel font on a desktop without SystemRoot: fontconfig's choice, and
// the runtime missing altogether. This binary loads no stand-in runtime.
#include <gtest/gtest.h>

#include "common/texts.h"
#include "platform/linux/ui_font.h"
#include "system/system.h"
#include "temp_dir.h"
#include "vr/panel.h"
#include "vr/worker.h"

using namespace brivane;

namespace {

// Points fontconfig at a configuration for the length of one test.
struct FontconfigFile : fixture::ScopedVariable {
    explicit FontconfigFile(const std::filesystem::path& file) : ScopedVariable("FONTCONFIG_FILE", file) {}
};

}  // namespace

TEST(UiFont, FontconfigChoosesAFileThePanelCanParse) {
    fixture::set_variable("SystemRoot", std::nullopt);
    fixture::TempDir dir;
    const auto conf = dir.write("fonts.conf",
                                "<?xml version=\"1.0\"?><fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir>"
                                "<cachedir>" + (dir.path() / "cache").string() + "</cachedir></fontconfig>");
    FontconfigFile use(conf);
    auto file = platform::ui_font_file();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path.parent_path(), "/usr/share/fonts/truetype/dejavu");
    EXPECT_TRUE(vr::load_panel_font().ok());
}

TEST(UiFont, NoFontAtAllIsNotFound) {
    fixture::set_variable("SystemRoot", std::nullopt);
    fixture::TempDir dir;
    dir.write("fonts/empty.txt", "");
    const auto conf = dir.write("fonts.conf", "<?xml version=\"1.0\"?><fontconfig><dir>" +
                                                  (dir.path() / "fonts").string() + "</dir><cachedir>" +
                                                  (dir.path() / "cache").string() + "</cachedir></fontconfig>");
    FontconfigFile use(conf);
    EXPECT_FALSE(platform::ui_font_file());
    auto font = vr::load_panel_font();
    ASSERT_FALSE(font.ok());
    EXPECT_EQ(font.error(), texts::font_not_found);
}

TEST(VrRuntime, WithoutTheClientLibrarySteamVrIsUnavailable) {
    // No paths file either: this machine's own SteamVR stays out of it.
    fixture::TempDir config;
    fixture::set_variable("XDG_CONFIG_HOME", config.path());
    vr::VrWorkerSlot slot;
    auto r = vr::set_vr_overlay(slot, nullptr, true, "left");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), texts::vr_unavailable);
    // Nothing was left behind: turning it off succeeds at once.
    EXPECT_TRUE(vr::set_vr_overlay(slot, nullptr, false, "left").ok());
}
