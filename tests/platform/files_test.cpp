// The file service against real files, in a folder whose name is not ASCII.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/files/files.h"
#include "temp_dir.h"

namespace brivane::platform {
namespace {

// gtest builds a new fixture object for each test, so temp and folder are not shared between
// tests.
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty
        // temp path, which would turn folder into a path relative to the working directory.
        ASSERT_FALSE(temp.path().empty());
        folder = temp.path() / std::filesystem::path(u8"Zoé");
        std::filesystem::create_directories(folder);
    }
    // Names as paths: a narrow string would be read in the ANSI code page.
    std::filesystem::path write(const std::filesystem::path& name, std::string_view bytes) const {
        // Spells the folder name a second time instead of using folder, so this and SetUp must
        // change together.
        return temp.write(std::filesystem::path(u8"Zoé") / name, bytes);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        // Listing order is unspecified, hence the sort below. string() converts to the narrow
        // encoding, so compare only ASCII names through this helper.
        for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fixture::TempDir temp;
    std::filesystem::path folder;
};

TEST_F(Files, ReplaceFileCreatesAndReplacesAndLeavesNoTemporary) {
    const auto target = folder / "preferences.json";
    ASSERT_TRUE(replace_file(target, "first").ok());
    EXPECT_EQ(read_small_file(target, 100), "first");
    // What an earlier save killed half-way left behind goes too.
    write(".preferences.json.abc123", "stale");
    ASSERT_TRUE(replace_file(target, "second, longer").ok());
    EXPECT_EQ(read_small_file(target, 100), "second, longer");
    ASSERT_TRUE(replace_file(target, "").ok());
    EXPECT_EQ(read_small_file(target, 100), "");
    // The whole folder is compared, so a leftover under any name fails here, whether the stale
    // file written above or a temporary from one of the three saves.
    EXPECT_EQ(names(), std::vector<std::string>{"preferences.json"});

    EXPECT_FALSE(replace_file(folder / "missing" / "file", "x").ok()) << "no folder to put it in";
}

TEST_F(Files, ReadSmallFileTakesOnlyRegularFilesWithinTheLimit) {
    const auto file = write("small", "12345");
    EXPECT_EQ(read_small_file(file, 5), "12345");
    // A file over the limit gives nothing at all, not its first four bytes.
    EXPECT_EQ(read_small_file(file, 4), std::nullopt) << "one byte too long";
    EXPECT_EQ(read_small_file(folder / "missing", 5), std::nullopt);
    EXPECT_EQ(read_small_file(folder, 5), std::nullopt) << "a folder";
    std::error_code ec;
    // Making a link can be refused, for instance on Windows without the privilege for it. The
    // error code keeps that from throwing, and the check is then skipped.
    std::filesystem::create_symlink(file, folder / "link", ec);
    if (!ec) {
        EXPECT_EQ(read_small_file(folder / "link", 5), std::nullopt) << "a link is not followed";
    }
}

TEST_F(Files, FolderListsEntriesAndReadsTails) {
    // 103 bytes in all, which the tail checks below count on.
    write("a.log", std::string(100, 'a') + "end");
    write(std::filesystem::path(u8"é.log"), "accent");
    std::filesystem::create_directory(folder / "sub.log");
    auto opened = Folder::open(folder);
    ASSERT_TRUE(opened);
    auto entries = opened->list(10);
    // std::string compares chars as unsigned bytes, so the name starting with 0xc3 sorts after the
    // ASCII ones and is entries[2].
    std::sort(entries.begin(), entries.end(), [](auto& x, auto& y) { return x.name < y.name; });
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "a.log");
    EXPECT_TRUE(entries[0].regular);
    EXPECT_EQ(entries[1].name, "sub.log");
    EXPECT_FALSE(entries[1].regular);
    EXPECT_EQ(entries[2].name, "\xc3\xa9.log") << "names come as UTF-8";
    EXPECT_TRUE(entries[2].regular);
    EXPECT_EQ(opened->list(2).size(), 2u);

    // Bytes 98 to 102 of the 103: two of the a's, then "end".
    EXPECT_EQ(opened->read_tail("a.log", 5, 100), "aaend");
    // A tail of 1000 covers the whole file, so reading starts at byte 0. The cap of 10 then cuts
    // the far end, giving ten a's and not the last ten bytes.
    EXPECT_EQ(opened->read_tail("a.log", 1000, 10), std::string(10, 'a')) << "never more than max_read";
    EXPECT_EQ(opened->read_tail("\xc3\xa9.log", 100, 100), "accent");
    EXPECT_EQ(opened->read_tail("sub.log", 100, 100), std::nullopt);
    EXPECT_EQ(opened->read_tail("missing.log", 100, 100), std::nullopt);

    EXPECT_FALSE(Folder::open(folder / "missing"));
    EXPECT_FALSE(Folder::open(folder / "a.log")) << "a file is no folder";
}

}  // namespace
}  // namespace brivane::platform
