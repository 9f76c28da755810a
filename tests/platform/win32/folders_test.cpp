// The per-user folders, read as UTF-16 whatever the ANSI code page holds.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "platform/win32/folders.h"

using namespace brivane;
using brivane::fixture::win32::ScratchFolder;

namespace {

// Checks that roaming_app_data and config_folder follow the user's registry setting, and that
// local_app_data follows the LOCALAPPDATA variable, with names outside ASCII in both.
// MovedRoamingFolder swaps the AppData value under this key while it lives and restores the
// earlier state when destroyed. The first test reads the folder before and during the swap; the
// second changes only the process environment.
constexpr const wchar_t* kShellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Points the user's roaming folder elsewhere for the test, as a user who
// moved it would have.
class MovedRoamingFolder {
public:
    explicit MovedRoamingFolder(const std::filesystem::path& to) {
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_) != ERROR_SUCCESS)
            return;
        wchar_t old[32768];
        DWORD size = sizeof old, type = 0;
        if (RegQueryValueExW(key_, L"AppData", nullptr, &type, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS) {
            // The size comes back in bytes, hence the division; a terminator stored with the value
            // stays in old_ and is written back with it.
            old_.assign(old, size / sizeof(wchar_t));
            old_type_ = type;
        }
        const std::wstring value = to.wstring();
        // The size is in bytes and counts the terminator: a path of 10 units is passed as 11 * 2 =
        // 22 bytes.
        ok_ = RegSetValueExW(key_, L"AppData", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             DWORD((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    ~MovedRoamingFolder() {
        if (!key_) return;
        // A zero type means no earlier value was read, so restoring means deleting the one written
        // here.
        if (old_type_)
            RegSetValueExW(key_, L"AppData", 0, old_type_, reinterpret_cast<const BYTE*>(old_.data()),
                           DWORD(old_.size() * sizeof(wchar_t)));
        else
            RegDeleteValueW(key_, L"AppData");
        RegCloseKey(key_);
    }
    bool ok() const { return ok_; }

private:
    HKEY key_ = nullptr;
    std::wstring old_;
    DWORD old_type_ = 0;
    bool ok_ = false;
};

TEST(Folders, TheRoamingFolderIsTheKnownFolder) {
    auto roaming = platform::win32::roaming_app_data();
    ASSERT_TRUE(roaming.ok()) << roaming.error();
    EXPECT_TRUE(roaming->is_absolute());
    EXPECT_TRUE(std::filesystem::is_directory(*roaming));

    ScratchFolder dir;
    const auto moved = dir.path() / L"Itin\u00e9rant \u4e2d";
    ASSERT_TRUE(CreateDirectoryW(moved.c_str(), nullptr));
    // Declared after dir, so destroyed before it: the registry stops naming the folder before
    // ScratchFolder ends.
    MovedRoamingFolder redirect(moved);
    ASSERT_TRUE(redirect.ok());
    roaming = platform::win32::roaming_app_data();
    ASSERT_TRUE(roaming.ok()) << roaming.error();
    EXPECT_EQ(roaming->wstring(), moved.wstring());

    // The configuration folder is named after the identifier, and is made
    // where it was said to be, name and all.
    auto config = platform::win32::config_folder("lol.brivane.app");
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->wstring(), (moved / L"lol.brivane.app").wstring());
    ASSERT_TRUE(CreateDirectoryW(config->c_str(), nullptr));
    const DWORD attributes = GetFileAttributesW((moved.wstring() + L"\\lol.brivane.app").c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without this check a failed call would pass
    // the directory test below.
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(Folders, LocalAppDataIsReadAsUtf16) {
    // 3 + 600 = 603 units, well past MAX_PATH (260).
    const std::wstring long_value = L"C:\\" + std::wstring(600, L'\u00e9');
    struct Case {
        const wchar_t* value;  // null: unset
        std::optional<std::wstring> expected;
    } cases[] = {
        {L"C:\\Users\\Zo\u00e9\\AppData\\Local", L"C:\\Users\\Zo\u00e9\\AppData\\Local"},
        {L"D:\\\U0001F600", L"D:\\\U0001F600"},
        {long_value.c_str(), long_value},
        {L"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        // A null value removes the variable; failure is accepted there, since it may not have been
        // set.
        ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", c.value) || !c.value);
        auto got = platform::win32::local_app_data();
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << (c.value ? c.value : L"(unset)");
        if (got) {
            EXPECT_EQ(got->wstring(), *c.expected);
        }
    }
}

}  // namespace
