// The Windows hot keys: which key a name means in a layout, through a
// stand-in keyboard (Wine can neither switch layouts nor press keys), and
// the service against the system's own hot key table.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "fixture.h"
#include "platform/win32/hotkey_service.h"
#include "platform/win32/wide.h"

using namespace brivane;
using brivane::fixture::win32::beside_me;
using brivane::fixture::win32::Child;
using platform::KeyState;
using platform::win32::virtual_key_for;

namespace {

// A layout as its keys: US place (scan code) -> virtual key and what it types.
struct Layout {
    std::map<UINT, std::pair<UINT, wchar_t>> keys;
};

// The letter row ends and the digit row of three layouts, enough to tell
// the rules apart.
const Layout us{{{0x10, {'Q', L'q'}}, {0x1E, {'A', L'a'}}, {0x32, {'M', L'm'}}, {0x27, {VK_OEM_1, L';'}},
                 {0x02, {'1', L'1'}}, {0x0B, {'0', L'0'}}}};
const Layout azerty{{{0x10, {'A', L'a'}}, {0x1E, {'Q', L'q'}}, {0x32, {VK_OEM_COMMA, L','}}, {0x27, {'M', L'm'}},
                     {0x02, {'1', L'&'}}, {0x0B, {'0', L'\u00e0'}}}};
const Layout cyrillic{{{0x10, {'Q', L'\u0439'}}, {0x1E, {'A', L'\u0444'}}, {0x32, {'M', L'\u044c'}},
                       {0x27, {VK_OEM_1, L'\u0436'}}, {0x02, {'1', L'1'}}, {0x0B, {'0', L'0'}}}};

HKL handle(const Layout& layout) { return reinterpret_cast<HKL>(const_cast<Layout*>(&layout)); }

class FakeKeyboard final : public platform::win32::Keyboard {
public:
    std::atomic<HKL> foreground_layout{handle(us)};
    std::atomic<UINT> down{0};

    HKL foreground() override { return foreground_layout; }
    SHORT key_for_char(wchar_t c, HKL hkl) override {
        for (const auto& [scan, key] : of(hkl).keys) {
            if (key.second == c) return SHORT(key.first);
            // Shifted: the digits of the AZERTY row.
            if (key.first >= '0' && key.first <= '9' && wchar_t(key.first) == c) return SHORT(0x100 | key.first);
        }
        return -1;
    }
    UINT key_at_scan(UINT scan, HKL hkl) override {
        auto it = of(hkl).keys.find(scan);
        return it == of(hkl).keys.end() ? 0 : it->second.first;
    }
    bool is_down(UINT key) override { return key == down; }

private:
    static const Layout& of(HKL hkl) { return *reinterpret_cast<const Layout*>(hkl); }
};

TEST(HotKeyKeys, LettersAndDigitsByWhatTheyTypeOthersByPlace) {
    FakeKeyboard keyboard;
    struct Case {
        const char* code;
        const Layout& layout;
        UINT key;
    } cases[] = {
        {"KeyM", us, 'M'},
        {"KeyM", azerty, 'M'},       // the key marked M, right of L
        {"KeyA", azerty, 'A'},       // the key at the US Q place
        {"KeyQ", azerty, 'Q'},
        {"Digit1", azerty, '1'},     // types 1 shifted
        {"Digit0", azerty, '0'},
        {"KeyM", cyrillic, 'M'},     // types no m: the key at the US place
        {"KeyA", cyrillic, 'A'},
        {"Semicolon", us, VK_OEM_1},
        {"Semicolon", azerty, 'M'},  // right of L, whatever it types
        {"Semicolon", cyrillic, VK_OEM_1},
        {"Space", azerty, VK_SPACE},
        {"F5", azerty, VK_F5},
        {"F24", us, VK_F24},
        {"Numpad7", us, VK_NUMPAD7},
        {"AudioVolumeMute", us, VK_VOLUME_MUTE},
        {"Comma", us, 0},            // a key the layout lacks
    };
    for (const auto& c : cases)
        EXPECT_EQ(virtual_key_for(c.code, handle(c.layout), keyboard), c.key) << c.code;
    // Every name the parser knows means a key in a full layout.
    for (auto code : platform::known_key_codes())
        EXPECT_NE(virtual_key_for(code, GetKeyboardLayout(0), platform::win32::system_keyboard()), 0u) << code;
}

// Key transitions as the main thread would see them.
struct Transitions {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, KeyState>> seen;

    std::function<void(std::function<void()>)> post() {
        return [this](std::function<void()> fn) { fn(); };
    }
    platform::ShortcutHandler handler(std::string name) {
        return [this, name](KeyState s) {
            std::lock_guard lock(mutex);
            seen.emplace_back(name, s);
            changed.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= count; });
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return seen.size();
    }
};

struct HotKeys : ::testing::Test {
    FakeKeyboard keyboard;
    Transitions transitions;
    std::unique_ptr<platform::ShortcutService> service;
    void SetUp() override {
        auto made = platform::win32::make_hotkey_service(transitions.post(), keyboard);
        ASSERT_TRUE(made.ok()) << made.error();
        service = std::move(*made);
    }
    Result<void> add(const char* text, const char* name) {
        auto combination = service->parse(text);
        if (!combination) return std::move(combination).take_error();
        return service->register_shortcut(*combination, transitions.handler(name));
    }
    // What the system sends when a registered combination goes down.
    static void press(UINT modifiers, UINT key) {
        HWND window = FindWindowExW(HWND_MESSAGE, nullptr, platform::win32::hotkey_window_class, nullptr);
        ASSERT_TRUE(window);
        PostMessageW(window, WM_HOTKEY, 0, MAKELPARAM(modifiers, key));
    }
    // Whether another program could take the combination now.
    static bool free(UINT modifiers, UINT key) {
        if (!RegisterHotKey(nullptr, 0xB000, modifiers, key)) return false;
        UnregisterHotKey(nullptr, 0xB000);
        return true;
    }
};

TEST_F(HotKeys, APressIsReportedOnceAndItsReleaseWhenTheKeyIsUp) {
    ASSERT_TRUE(add("Control+Shift+Space", "ptt").ok());
    ASSERT_TRUE(add("Control+Shift+KeyM", "mute").ok());
    EXPECT_FALSE(free(MOD_CONTROL | MOD_SHIFT, VK_SPACE));
    // This program's own combination twice is taken too.
    EXPECT_EQ(add("ctrl+shift+m", "again").error(), platform::shortcut_errors::taken);

    keyboard.down = VK_SPACE;
    press(MOD_CONTROL | MOD_SHIFT, VK_SPACE);
    ASSERT_TRUE(transitions.wait_for(1));
    press(MOD_CONTROL | MOD_SHIFT, VK_SPACE);  // held: nothing more
    Sleep(3 * platform::win32::hotkey_check_ms);
    EXPECT_EQ(transitions.size(), 1u);
    keyboard.down = 0;
    ASSERT_TRUE(transitions.wait_for(2));
    press(MOD_CONTROL | MOD_SHIFT, 'M');
    press(MOD_CONTROL, 'M');  // not a combination of ours
    ASSERT_TRUE(transitions.wait_for(4));
    EXPECT_EQ(transitions.seen, (std::vector<std::pair<std::string, KeyState>>{
                                    {"ptt", KeyState::Pressed},
                                    {"ptt", KeyState::Released},
                                    {"mute", KeyState::Pressed},
                                    {"mute", KeyState::Released},
                                }));

    // Unregistering ends a press still held and frees the combinations.
    keyboard.down = VK_SPACE;
    press(MOD_CONTROL | MOD_SHIFT, VK_SPACE);
    ASSERT_TRUE(transitions.wait_for(5));
    ASSERT_TRUE(service->unregister_all().ok());
    ASSERT_TRUE(transitions.wait_for(6));
    EXPECT_EQ(transitions.seen.back(), std::make_pair(std::string("ptt"), KeyState::Released));
    EXPECT_TRUE(free(MOD_CONTROL | MOD_SHIFT, VK_SPACE));
    EXPECT_TRUE(free(MOD_CONTROL | MOD_SHIFT, 'M'));
}

TEST_F(HotKeys, KeysFollowTheForegroundLayout) {
    keyboard.foreground_layout = handle(azerty);
    ASSERT_TRUE(add("Control+Semicolon", "deafen").ok());
    EXPECT_FALSE(free(MOD_CONTROL, 'M'));
    EXPECT_TRUE(free(MOD_CONTROL, VK_OEM_1));

    keyboard.foreground_layout = handle(us);
    bool moved = false;
    for (int i = 0; i < 50 && !moved; ++i) {
        Sleep(platform::win32::hotkey_check_ms);
        moved = free(MOD_CONTROL, 'M') && !free(MOD_CONTROL, VK_OEM_1);
    }
    EXPECT_TRUE(moved);
    press(MOD_CONTROL, VK_OEM_1);
    ASSERT_TRUE(transitions.wait_for(1));
    EXPECT_EQ(transitions.seen.front(), std::make_pair(std::string("deafen"), KeyState::Pressed));
}

TEST_F(HotKeys, ACombinationAnotherProgramHoldsIsTaken) {
    // The helper holds Control+Shift+D and says so through an event.
    platform::win32::Handle ready(CreateEventW(nullptr, TRUE, FALSE, L"Local\\brivane-test-hotkey-held"));
    ASSERT_TRUE(ready);
    Child other(beside_me(L"win32_test_helper.exe"), L"hotkey");
    ASSERT_TRUE(other.started());
    ASSERT_EQ(WaitForSingleObject(ready.get(), 10000), WAIT_OBJECT_0);

    ASSERT_TRUE(add("Control+Shift+Space", "ptt").ok());
    ASSERT_TRUE(add("Control+Shift+KeyM", "mute").ok());
    auto taken = add("Control+Shift+KeyD", "deafen");
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error(), "Ce raccourci est d\xC3\xA9j\xC3\xA0 utilis\xC3\xA9 par une autre application.");
}

}  // namespace
