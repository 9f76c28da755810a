/*
 * Drives the shortcut engine with made-up key presses and releases, without a display or real
 * keyboard. The engine never calls a handler itself here: press, release, release_missing and
 * clear return the calls that are due, and the fixture's run makes them in order. Each handler
 * appends to one shared log, so a test compares the log with the exact sequence expected. The
 * tests cover auto-repeat, modifier matching, lost releases, clearing and double binding.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/shortcuts/shortcut_engine.h"

namespace brivane::platform {
namespace {

using namespace modifier;

// Plain key numbers to the engine; the tests need only that the two differ.
constexpr uint32_t space = 65, key_m = 58;

// Records what each binding's handler heard, as "name+" / "name-".
class EngineTest : public ::testing::Test {
protected:
    // The lambda keeps a pointer to the fixture, so a handler must not be called once the test
    // object is gone.
    ShortcutHandler recorder(std::string name) {
        return [this, name](KeyState s) { heard.push_back(name + (s == KeyState::Pressed ? "+" : "-")); };
    }
    // A returned list that is not passed through here leaves no trace in heard, even though the
    // engine's held state has already moved on.
    void run(const ShortcutEngine::Calls& calls) {
        for (const auto& [handler, state] : calls) handler(state);
    }
    void bind_defaults() {
        ASSERT_TRUE(engine.add(space, control | shift, recorder("ptt")).ok());
        ASSERT_TRUE(engine.add(key_m, control | shift, recorder("mute")).ok());
    }

    ShortcutEngine engine;
    std::vector<std::string> heard;
};

TEST_F(EngineTest, PressAndReleaseOnceEachWhileRepeatsAreIgnored) {
    bind_defaults();
    // The first press returns one call. The other four find the key already held and return none,
    // which is how auto-repeat stays silent.
    for (int i = 0; i < 5; ++i) run(engine.press(space, control | shift));
    EXPECT_TRUE(engine.any_held());
    run(engine.release(space));
    run(engine.release(space));  // a second release has nothing to end
    EXPECT_EQ(heard, (std::vector<std::string>{"ptt+", "ptt-"}));
    EXPECT_FALSE(engine.any_held());

    run(engine.press(space, control | shift));
    EXPECT_EQ(heard.back(), "ptt+");  // a new press after the release counts
}

TEST_F(EngineTest, ModifiersMustMatchExactlyOnPressButNotOnRelease) {
    bind_defaults();
    // Three near misses: Shift lacking, Alt in excess, Control lacking. None may count as a press.
    run(engine.press(space, control));
    run(engine.press(space, control | shift | alt));
    run(engine.press(key_m, shift));
    EXPECT_TRUE(heard.empty());

    run(engine.press(space, control | shift));
    // Shift and Control let go first: the release of Space still ends it.
    run(engine.release(space));
    EXPECT_EQ(heard, (std::vector<std::string>{"ptt+", "ptt-"}));
}

TEST_F(EngineTest, ReleaseOfAnotherKeyEndsNothing) {
    bind_defaults();
    run(engine.press(space, control | shift));
    run(engine.press(key_m, control | shift));
    run(engine.release(key_m));
    EXPECT_EQ(heard, (std::vector<std::string>{"ptt+", "mute+", "mute-"}));
    // Space is still held, so ending M must not clear the held state as a whole.
    EXPECT_TRUE(engine.any_held());
}

TEST_F(EngineTest, LostReleaseIsEndedWhenTheKeyIsSeenUp) {
    bind_defaults();
    run(engine.press(space, control | shift));
    run(engine.press(key_m, control | shift));
    // Plays the real keyboard state, which the engine learns only through the callback.
    std::set<uint32_t> down = {space, key_m};
    auto is_down = [&](uint32_t k) { return down.count(k) > 0; };
    run(engine.release_missing(is_down));
    EXPECT_EQ(heard.size(), 2u);  // both still down: nothing ends

    down.erase(space);
    run(engine.release_missing(is_down));
    // The first call has already ended the hold on Space, so the second adds no further "ptt-".
    run(engine.release_missing(is_down));
    EXPECT_EQ(heard, (std::vector<std::string>{"ptt+", "mute+", "ptt-"}));
}

TEST_F(EngineTest, ClearEndsHeldPressesAndForgetsBindings) {
    bind_defaults();
    run(engine.press(space, control | shift));
    // The releases come back as calls like the others; dropping the result would leave
    // push-to-talk down for its handler.
    run(engine.clear());
    EXPECT_EQ(heard, (std::vector<std::string>{"ptt+", "ptt-"}));
    EXPECT_FALSE(engine.any_held());
    run(engine.press(space, control | shift));
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_FALSE(engine.contains(space, control | shift));
}

TEST_F(EngineTest, SameKeyAndModifiersCannotBeBoundTwice) {
    bind_defaults();
    auto again = engine.add(space, control | shift, recorder("other"));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "Ce raccourci est déjà utilisé par une autre application.");
    // A binding is identified by key and modifiers together, so Space with Control alone is still
    // free.
    EXPECT_TRUE(engine.add(space, control, recorder("other")).ok());
}

}  // namespace
}  // namespace brivane::platform
