/*
 * Checks how the preferences record goes from text to fields and back, and how it is loaded from
 * and saved to a folder. The reader gives either a complete record or nothing, and loading turns
 * nothing into the defaults, so a bad file never stops the start. Saving takes ready-made text and
 * puts it in place as a whole, without judging its content. The file tests each work in a folder
 * of their own, on the one file name the loader looks for.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/startup.h"
#include "app/state.h"
#include "file_traps.h"
#include "shortcut_fixture.h"

namespace brivane::app {
namespace {

using testing::Folder;
using testing::read_file;
using testing::write_file;

// The exact bytes of a default record, keys in the written order and no spaces; also used as
// content for a save.
const std::string default_text =
    R"({"presence":false,"vrDetection":false,"autoVrAudio":false,"shortcuts":false,)"
    R"("ptt":"Control+Shift+Space","mute":"Control+Shift+KeyM","deafen":"Control+Shift+KeyD"})";

// Starts from the defaults, so a case names only the fields in which it differs.
Preferences with(auto change) {
    Preferences p;
    change(p);
    return p;
}

// Keys left out take their default, and white space around the record is allowed. The reader
// checks the form and the types only: an empty accelerator or "x" is read without complaint.
TEST(PreferencesReader, AcceptsAnySubsetInAnyOrderWithDefaultsForTheRest) {
    struct Case {
        const char* text;
        Preferences expected;
    };
    const Case cases[] = {
        {"{}", Preferences{}},
        {R"({"shortcuts":true})", with([](Preferences& p) { p.shortcuts = true; })},
        {R"( {"deafen":"F9","presence":true,"autoVrAudio":true} )", with([](Preferences& p) {
             p.deafen = "F9";
             p.presence = true;
             p.auto_vr_audio = true;
         })},
        {R"({"vrDetection":true,"ptt":"","mute":"x"})", with([](Preferences& p) {
             p.vr_detection = true;
             p.ptt = "";  // lengths and syntax are judged elsewhere
             p.mute = "x";
         })},
        {"\n\t{\"ptt\":\"Alt+\\u00e9\"}\r\n", with([](Preferences& p) { p.ptt = "Alt+é"; })},
    };
    for (const auto& c : cases) {
        auto read = read_preferences_text(c.text);
        ASSERT_TRUE(read.has_value()) << c.text;
        EXPECT_EQ(*read, c.expected) << c.text;
    }
}

// One fault discards everything, including the keys that were fine. The last text is given an
// explicit length because a plain literal would end at its NUL byte, leaving a valid record.
TEST(PreferencesReader, RejectsTheWholeRecord) {
    const char* cases[] = {
        R"({"shortcuts":true,"theme":"dark"})",      // an eighth key
        R"({"shortcuts":true,"shortcuts":false})",   // a key twice
        R"({"presence":"true"})",                    // a string for a switch
        R"({"presence":null})",                      // null is no switch
        R"({"presence":1})",
        R"({"ptt":null})",
        R"({"ptt":["Control","KeyM"]})",
        R"({"Presence":true})",                      // keys are case-sensitive
        R"({"shortcuts":true} x)",                   // trailing text
        R"({"shortcuts":true}{})",
        R"([{"shortcuts":true}])",
        R"("shortcuts")",
        R"({"ptt":"\ud800"})",
        "",
    };
    for (const char* text : cases) EXPECT_FALSE(read_preferences_text(text).has_value()) << text;
    // A NUL byte and more after the record are trailing text as well.
    EXPECT_FALSE(read_preferences_text(std::string("{\"shortcuts\":true}\0{\"x\":1} junk", 32)).has_value());
}

TEST(PreferencesWriter, WritesAllSevenKeysCompactInTheirOrder) {
    EXPECT_EQ(write_preferences(Preferences{}), default_text);

    // Holds the characters that need care: quotes, a backslash, a tab and a control byte are
    // escaped, while "é" is written as it is.
    auto p = with([](Preferences& p) {
        p.presence = true;
        p.shortcuts = true;
        p.ptt = "Ctrl+\"quoted\"\\";
        p.mute = "Alt+é\t";
        p.deafen = std::string("\x01", 1);
    });
    EXPECT_EQ(write_preferences(p),
              R"({"presence":true,"vrDetection":false,"autoVrAudio":false,"shortcuts":true,)"
              R"("ptt":"Ctrl+\"quoted\"\\","mute":"Alt+é\t","deafen":"\u0001"})");
    // Reading the written text must give the same record, so the escapes of the writer and the
    // reader have to agree.
    EXPECT_EQ(read_preferences_text(*write_preferences(p)), p);

    // The byte 0xff occurs nowhere in UTF-8. The writer answers with an empty result, which
    // callers have to check before using the text.
    p.mute = "\xff";  // not UTF-8: nothing to write
    EXPECT_FALSE(write_preferences(p).has_value());
}

class PreferencesFile : public ::testing::Test {
protected:
    std::filesystem::path file() const { return folder.path() / "preferences.json"; }
    Folder folder;
};

TEST_F(PreferencesFile, UnusableFilesGiveTheDefaultsAndStayUntouched) {
    const std::string cases[] = {
        R"({"shortcuts":true,"theme":"dark"})",
        R"({"shortcuts":true,"shortcuts":true})",
        R"({"shortcuts":"yes"})",
        R"({"shortcuts":true},)",
        R"({"shortcuts":tr)",
        "",
    };
    for (const auto& bytes : cases) {
        write_file(file(), bytes);
        EXPECT_EQ(load_preferences_from(folder.path()), Preferences{}) << bytes;
        // Loading neither repairs nor replaces a file it cannot use, so the user's bytes are still
        // there afterwards.
        EXPECT_EQ(read_file(file()), bytes);
    }
    std::filesystem::remove(file());
    EXPECT_EQ(load_preferences_from(folder.path()), Preferences{});
    // A missing file is not created by loading it.
    EXPECT_FALSE(std::filesystem::exists(file()));

    std::filesystem::create_directory(file());  // a folder where the file belongs
    EXPECT_EQ(load_preferences_from(folder.path()), Preferences{});
}

// Whatever stands in the file's place, the start goes on with the defaults
// (a reader that waited would hang here): what each system can put there
// (a FIFO nobody writes, a device that never ends, a link, a file held
// open), a file far too long.
TEST_F(PreferencesFile, TrapsInPlaceOfTheFileGiveTheDefaultsAtOnce) {
    // A valid record that differs from the defaults: if a trap were read after all, shortcuts
    // would come out true and the comparison would fail.
    const std::string record = R"({"shortcuts":true})";
    const auto elsewhere = folder.path() / "elsewhere.json";
    write_file(elsewhere, record);
    auto cases = testing::system_file_traps(elsewhere);
    cases.push_back({"10 MB file", [&](const std::filesystem::path& p) {
                         write_file(p, record + std::string(10'000'000, ' '));
                         return std::shared_ptr<void>();
                     }});
    // Padding with spaces keeps the text valid, so only its size can be the reason for refusal:
    // the record plus the padding is the cap plus one byte.
    cases.push_back({"one byte past the cap", [&](const std::filesystem::path& p) {
                         write_file(p, record + std::string(max_preferences_file_bytes + 1 - record.size(), ' '));
                         return std::shared_ptr<void>();
                     }});
    for (const auto& c : cases) {
        std::filesystem::remove(file());
        // The returned object may hold the trap in place, such as a file kept open, so it has to
        // live until the load has been checked.
        const auto trap = c.make(file());
        EXPECT_EQ(load_preferences_from(folder.path()), Preferences{}) << c.what;
    }
    // The whole start, through the application's folder.
    std::filesystem::remove(file());
    {
        // The block releases the trap at its end, before the file is removed and written again
        // below.
        const auto trap = testing::make_waiting_trap(file());
        platform::testing::MemoryApp app(app_manifest(), find_command);
        app.set_config_dir(folder.path());
        ASSERT_TRUE(setup(app).ok());
        EXPECT_EQ(app.state<NativeState>()->preferences.get(), Preferences{});
    }
    // Up to the cap, padding and all, the record is read.
    std::filesystem::remove(file());
    // The other side of the same limit: a file of exactly the cap is read in full.
    write_file(file(), record + std::string(max_preferences_file_bytes - record.size(), ' '));
    EXPECT_EQ(load_preferences_from(folder.path()), with([](Preferences& p) { p.shortcuts = true; }));
}

TEST_F(PreferencesFile, LoadsAStoredRecordThroughTheApplicationFolder) {
    write_file(file(), R"({"shortcuts":true})");
    platform::testing::MemoryApp app(app_manifest());
    app.set_config_dir(folder.path());
    EXPECT_EQ(load_preferences(app), with([](Preferences& p) { p.shortcuts = true; }));

    // An empty path stands for a folder the system cannot name; loading then falls back to the
    // defaults instead of failing.
    app.set_config_dir({});  // the folder cannot be resolved
    EXPECT_EQ(load_preferences(app), Preferences{});
}

TEST_F(PreferencesFile, SaveCreatesTheFolderAndReplacesTheFileLeavingNothingElse) {
    // Neither level exists yet, so the save has to create both.
    const auto nested = folder.path() / "a" / "b";
    ASSERT_TRUE(save_preferences(nested, "first").ok());
    ASSERT_TRUE(save_preferences(nested, default_text).ok());
    EXPECT_EQ(read_file(nested / "preferences.json"), default_text);

    // What a save killed half-way would have left behind goes too.
    write_file(nested / ".preferences.json.Ab12Cd", "partial");
    ASSERT_TRUE(save_preferences(nested, "third").ok());
    std::vector<std::string> names;
    // Lists everything in the folder, hidden names included, to show that both the new temporary
    // and the stale one are gone.
    for (const auto& e : std::filesystem::directory_iterator(nested)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"preferences.json"}));
    EXPECT_EQ(read_file(nested / "preferences.json"), "third");
}

TEST_F(PreferencesFile, SaveFailsWhenTheFolderOrFileCannotBeWritten) {
    // A plain file where a folder is expected: the save can neither write into it nor create a
    // folder below it.
    write_file(folder.path() / "plain", "x");
    EXPECT_FALSE(save_preferences(folder.path() / "plain", "{}").ok());
    EXPECT_FALSE(save_preferences(folder.path() / "plain" / "below", "{}").ok());

    // The content inside matters: a file cannot take the place of a folder that is not empty.
    std::filesystem::create_directories(file() / "inside");  // a non-empty folder in the file's place
    EXPECT_FALSE(save_preferences(folder.path(), "{}").ok());
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder.path())) names.push_back(e.path().filename().string());
    // Directories are listed in no particular order, so the names are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"plain", "preferences.json"}));  // no temporary left
}

}  // namespace
}  // namespace brivane::app
