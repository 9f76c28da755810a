// A process killed at random moments while it saves, again and again: the
// file must always hold one whole record, the one before or the one after.
#include <gtest/gtest.h>

#include <random>

#include "killed_saver.h"
#include "shortcut_fixture.h"

namespace brivane::app {
namespace {

// Large accelerators make each save many writes, so a torn one would show.
Preferences record(char fill, bool flag) {
    Preferences p;
    p.presence = flag;
    p.vr_detection = !flag;
    p.auto_vr_audio = flag;
    p.shortcuts = !flag;
    p.ptt = std::string(200000, fill);
    p.mute = std::string(1000, char(fill + 1));
    p.deafen = std::string(1000, char(fill + 2));
    return p;
}

TEST(PreferencesCrash, KilledSavesLeaveOneWholeRecord) {
    testing::Folder folder;
    const auto dir = folder.path() / "lol.brivane.app";
    const Preferences a = record('a', true), b = record('x', false);
    const std::string bytes_a = *write_preferences(a), bytes_b = *write_preferences(b);
    ASSERT_TRUE(save_preferences(dir, bytes_a).ok());

    std::mt19937 random(12345);
    constexpr int rounds = 40;
    int saw_a = 0, saw_b = 0;
    for (int round = 0; round < rounds; ++round) {
        testing::KilledSaver saver(dir, bytes_a, bytes_b);
        ASSERT_TRUE(saver.started());
        ASSERT_TRUE(saver.kill_after(std::chrono::microseconds(1000 + random() % 15000)));

        auto bytes = testing::read_file(dir / "preferences.json");
        ASSERT_TRUE(bytes.has_value()) << "round " << round;
        const bool is_a = *bytes == bytes_a, is_b = *bytes == bytes_b;
        ASSERT_TRUE(is_a || is_b) << "round " << round << ": " << bytes->size() << " bytes";
        // These records are far past what the start reads from the file (a
        // real one is small), so they are read back through the codec.
        EXPECT_EQ(read_preferences_text(*bytes), is_a ? a : b);
        (is_a ? saw_a : saw_b)++;
    }
    EXPECT_EQ(saw_a + saw_b, rounds);

    // The next save clears what the killed ones left behind.
    ASSERT_TRUE(save_preferences(dir, bytes_a).ok());
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace brivane::app
