#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf8.h"
#include "log_fixture.h"
#include "presence/game_log.h"
#include "temp_dir.h"

using namespace brivane;
using namespace brivane::presence;

namespace {

constexpr std::size_t kMiB = 1 << 20;
const std::string kJob1 = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
const std::string kJob2 = "9f0c6d2e-0000-4a1b-8c3d-aaaaaaaaaaaa";

std::string join_line(const std::string& job, const std::string& place) {
    return "2025-01-01T10:00:00.000Z,1.0,abc,6 [FLog::Output] ! Joining game '" + job + "' place " + place +
           " at 10.0.0.1\n";
}

Json info(bool in_game, Json job, Json place, Json user) {
    return Json{{"inGame", in_game}, {"jobId", job}, {"placeId", place}, {"userId", user}};
}

// Filler lines that match nothing.
std::string filler(std::size_t bytes) {
    std::string out;
    out.reserve(bytes);
    while (out.size() + 32 <= bytes) out += "[FLog::Network] heartbeat ok..\n";
    out.append(bytes - out.size(), '.');
    return out;
}

struct TextCase {
    const char* what;
    std::string text;
    Json expected;
};

class GameLog : public ::testing::Test {
protected:
    // Each text as the only log, read back.
    template <std::size_t N>
    void expect_each(const TextCase (&cases)[N]) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            log("only.log", c.text);
            auto r = read();
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(*r, c.expected);
        }
    }

    std::filesystem::path logs() const { return dir_.path() / "Roblox" / "logs"; }

    // A log file with its modification time set to the given second.
    std::filesystem::path log(const std::string& name, std::string_view text, std::int64_t mtime = 1'700'000'000) {
        auto file = dir_.write(std::filesystem::path("Roblox/logs") / name, text);
        set_mtime(file, mtime);
        return file;
    }
    static void set_mtime(const std::filesystem::path& file, std::int64_t mtime) {
        ASSERT_TRUE(fixture::set_modified(file, mtime));
    }
    std::optional<Json> read() const { return read_game_log_in(dir_.path()); }

    // File names in the order the folder lists them.
    std::vector<std::string> listing() const { return fixture::listing(logs()); }

    fixture::TempDir dir_;
};

TEST_F(GameLog, ReadsSessionFromText) {
    const Json null = nullptr;
    const TextCase cases[] = {
        {"in game", "boot\n" + join_line(kJob1, "123456") + "more\n", info(true, kJob1, "123456", null)},
        {"after a disconnect marker",
         join_line(kJob1, "1") + "x Disconnection Notification. Reason\n", info(false, null, null, null)},
        {"a new join after the marker",
         join_line(kJob1, "1") + "Time to disconnect replication data: 12\n" + join_line(kJob2, "99"),
         info(true, kJob2, "99", null)},
        {"marker of an older session first",
         "Disconnection Notification\n" + join_line(kJob1, "5"), info(true, kJob1, "5", null)},
        {"markers are case-sensitive",
         join_line(kJob1, "5") + "disconnection notification\ntime to disconnect replication data\n",
         info(true, kJob1, "5", null)},
        {"two joins: the later", join_line(kJob1, "1") + join_line(kJob2, "2"), info(true, kJob2, "2", null)},
        {"capital hex does not match", join_line("1B4E28BA-2FA1-11D2-883F-0016D3CCA427", "7"),
         info(false, null, null, null)},
        {"16-digit place keeps 15", join_line(kJob1, "1234567890123456"), info(true, kJob1, "123456789012345", null)},
        {"userId in JSON, not in game", R"({"userId":123456789,"displayName":"x"})" "\n",
         info(false, null, null, "123456789")},
        {"USER_ID = 42", "USER_ID = 42\n", info(false, null, null, "42")},
        {"userid 7: no separator, one digit", "userid 7\nuserId: 8\n", info(false, null, null, null)},
        {"last account line wins", "user id: 11\n" + join_line(kJob1, "3") + "UserId=22\n",
         info(true, kJob1, "3", "22")},
        {"account kept after leaving", "userId:31\n" + join_line(kJob1, "3") + "Disconnection Notification\n",
         info(false, null, null, "31")},
        {"Unicode digits and spaces", "userId:\u00A0\u0664\u0662\n", info(false, null, null, "\u0664\u0662")},
        {"empty log", "", info(false, null, null, null)},
    };
    expect_each(cases);
}

TEST_F(GameLog, ReadsOnlyTheLastMebibyte) {
    const Json null = nullptr;
    // No prefix: the window's edge falls on the pattern itself.
    const std::string line = "! Joining game '" + kJob1 + "' place 42\n";
    const TextCase cases[] = {
        {"join far before the end", "userId=55\n" + line + filler(kMiB + 100), info(false, null, null, null)},
        {"join starts the window", filler(5000) + line + filler(kMiB - line.size()), info(true, kJob1, "42", null)},
        {"join cut by the window", filler(5000) + line + filler(kMiB - line.size() + 1), info(false, null, null, null)},
        // The window begins on the second byte of an "é"; the cut character
        // must not spoil the rest.
        {"window inside a character",
         [&] {
             std::string tail = line + "userId=66\n";
             std::string text;
             for (int i = 0; i < 1000; ++i) text += "\xC3\xA9";
             text += filler(kMiB - tail.size() - 1);
             return text + tail;
         }(),
         info(true, kJob1, "42", "66")},
    };
    expect_each(cases);
}

TEST(GameLogText, DecodesLikeTheLossyDecoder) {
    std::vector<std::string> inputs = {
        "",
        "plain ascii, longer than one word of eight bytes\n",
        "\xA9 starts inside \xC3\xA9 and ends inside \xE2\x82",
        "overlong \xC0\xAF, surrogate \xED\xA0\x80, too high \xF4\x90\x80\x80, stray \x80\x80 end",
        "12345678\xF0\x9F\x98\x80" "abcdefg\xE2\x82\xACxyz \xFF\xFE",
    };
    // Bytes of every kind, at every alignment.
    std::string mixed;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 65536; ++i) {
        seed = seed * 1103515245u + 12345u;
        auto b = static_cast<unsigned char>(seed >> 16);
        mixed.push_back(static_cast<char>(seed % 3 == 0 ? b : (b & 0x7F)));
    }
    inputs.push_back(mixed);
    for (const auto& in : inputs) EXPECT_EQ(decode_log_bytes(in), utf8_lossy(in)) << in.size() << " bytes";
}

TEST_F(GameLog, ChoosesTheNewestLogFile) {
    const Json null = nullptr;
    auto in_game = join_line(kJob1, "1");
    log("old.log", "nothing\n", 1'700'000'000);
    log("new.LOG", in_game, 1'700'000'900);
    log("new.txt", in_game, 1'700'000'900);
    log("new.log.bak", in_game, 1'700'000'900);
    log(".log", in_game, 1'700'000'900);
    EXPECT_EQ(read(), info(false, null, null, null)) << "only old.log is a candidate";

    // Newer wins over larger.
    log("big.log", in_game + filler(200'000), 1'700'000'100);
    log("small.log", "userId=12\n", 1'700'000'200);
    EXPECT_EQ(read(), info(false, null, null, "12"));

    // A link or a folder is never the log, however new.
    auto outside = dir_.write("elsewhere/x.log", in_game);
    // Links where the system lets this user make them.
    std::error_code no_links;
    std::filesystem::create_directory_symlink(dir_.path() / "elsewhere", logs() / "dir-link.log", no_links);
    std::filesystem::create_symlink(outside, logs() / "link.log", no_links);
    if (!no_links) set_mtime(logs() / "link.log", 1'800'000'000);
    std::filesystem::create_directory(logs() / "folder.log");
    set_mtime(logs() / "folder.log", 1'800'000'000);
    EXPECT_EQ(read(), info(false, null, null, "12"));
}

TEST_F(GameLog, EqualTimesGoToTheLaterListed) {
    log("a.log", "userId=10\n", 1'700'000'000);
    log("b.log", "userId=20\n", 1'700'000'000);
    log("c.log", "userId=30\n", 1'700'000'000);
    auto names = listing();
    ASSERT_EQ(names.size(), 3u);
    std::string expected = names.back() == "a.log" ? "10" : names.back() == "b.log" ? "20" : "30";
    EXPECT_EQ((*read())["userId"], expected);
}

TEST_F(GameLog, LooksAtTheFirstTwoThousandEntries) {
    for (int i = 0; i < 2001; ++i) log("f" + std::to_string(i) + ".log", "userId=10\n", 1'700'000'000);
    auto names = listing();
    ASSERT_EQ(names.size(), 2001u);
    // The newest file, but listed after the first 2,000 entries.
    log(names.back(), "userId=99\n", 1'800'000'000);
    EXPECT_EQ((*read())["userId"], "10");
    // Listed 2,000th: seen.
    log(names.back(), "userId=10\n", 1'700'000'000);
    log(names[1999], "userId=98\n", 1'800'000'000);
    EXPECT_EQ((*read())["userId"], "98");
}

TEST_F(GameLog, NothingWithoutALog) {
    EXPECT_FALSE(read()) << "no folder";
    std::filesystem::create_directories(logs());
    EXPECT_FALSE(read()) << "empty folder";
    log("notes.txt", join_line(kJob1, "1"));
    EXPECT_FALSE(read()) << "no .log file";

    log("x.log", join_line(kJob1, "1"));
    fixture::set_local_app_data(dir_.path());
    EXPECT_TRUE(read_game_log());
    fixture::set_local_app_data("");
    EXPECT_FALSE(read_game_log()) << "empty variable";
    fixture::unset_local_app_data();
    EXPECT_FALSE(read_game_log()) << "unset variable";
}

TEST_F(GameLog, FindsTheLogsUnderAFolderNamedInAnyScript) {
    const std::filesystem::path local(u8"Zo\u00e9 \u6771\u4eac \U0001F3AE");
    dir_.write(local / "Roblox" / "logs" / "x.log", "userId=4242\n");
    fixture::set_local_app_data(dir_.path() / local);
    auto found = read_game_log();
    fixture::unset_local_app_data();
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)["userId"], "4242");
}

TEST_F(GameLog, UnreadableNewestLogGivesNothing) {
    log("x.log", join_line(kJob1, "1"));
    fixture::UnreadableFile locked(logs() / "x.log");
    if (!locked.held()) GTEST_SKIP() << "root reads every file";
    EXPECT_FALSE(read());
}

}  // namespace
