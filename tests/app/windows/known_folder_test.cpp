// The preferences under the user's roaming known folder, moved to a folder
// whose name is not ASCII: saved by desktop_configure, found again at start.
#include <windows.h>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "platform/win32/folders.h"
#include "shortcut_fixture.h"

namespace brivane::app {
namespace {

// Points RoamingAppData elsewhere for one test, as a user who moved it has:
// through the per-user shell folder that the known folder reads (Wine has
// no SHSetKnownFolderPath).
class MovedKnownFolder {
public:
    explicit MovedKnownFolder(const std::filesystem::path& to) {
        DWORD size = sizeof before_;
        had_ = RegGetValueW(HKEY_CURRENT_USER, key, L"AppData", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                            nullptr, before_, &size) == ERROR_SUCCESS;
        ok_ = set(to.c_str());
    }
    ~MovedKnownFolder() {
        if (had_)
            set(before_);
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppData");
    }
    bool ok() const { return ok_; }

private:
    static constexpr const wchar_t* key =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    static bool set(const wchar_t* value) {
        return RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppData", REG_EXPAND_SZ, value,
                               DWORD((wcslen(value) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    wchar_t before_[MAX_PATH * 4] = {};
    bool had_ = false;
    bool ok_ = false;
};

class KnownFolder : public testing::AppFixture {};

TEST_F(KnownFolder, PreferencesAreSavedAndReadUnderANonAsciiFolder) {
    const auto roaming = folder.path() / L"Donn\u00e9es itin\u00e9rantes \u4e2d\u6587 \U0001F3A7";
    ASSERT_TRUE(std::filesystem::create_directories(roaming));
    MovedKnownFolder moved(roaming);
    ASSERT_TRUE(moved.ok());
    auto now = platform::win32::roaming_app_data();
    ASSERT_TRUE(now.ok()) << now.error();
    ASSERT_EQ(*now, roaming);

    auto config_folder = platform::win32::config_folder(app_manifest().identity.identifier);
    ASSERT_TRUE(config_folder.ok()) << config_folder.error();
    EXPECT_EQ(config_folder->parent_path(), roaming);
    app.set_config_dir(*config_folder);

    Preferences wanted;
    wanted.shortcuts = true;
    wanted.ptt = "Control+Alt+KeyP";
    auto a = app.invoke("main", "desktop_configure", Json{{"preferences", preferences_json(wanted)}}.dump());
    ASSERT_TRUE(a.ok) << a.text;

    // Where the system's own calls find it, by its UTF-16 name.
    const auto file = *config_folder / L"preferences.json";
    EXPECT_TRUE(GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(testing::read_file(file), write_preferences(wanted));

    // The next start reads it back.
    platform::testing::MemoryApp next(app_manifest(), find_command);
    next.set_config_dir(*config_folder);
    EXPECT_EQ(load_preferences(next), wanted);
}

}  // namespace
}  // namespace brivane::app
