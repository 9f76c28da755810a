/*
 * Maps a key code to a virtual key in three steps. Letters and digits are first looked up by the
 * character they type, then by their US scan code if no key types it. Punctuation codes go by scan
 * code alone, and what remains is looked up in a fixed table that ignores the layout. Throughout,
 * 0 means no key, so callers must test for it before using the result.
 */
#include "platform/win32/hotkey_keys.h"

#include <map>
#include <string>

namespace brivane::platform::win32 {
namespace {

class SystemKeyboard final : public Keyboard {
public:
    HKL foreground() override {
        HWND window = GetForegroundWindow();
        // With no foreground window, thread 0 asks for the calling thread's own layout.
        return GetKeyboardLayout(window ? GetWindowThreadProcessId(window, nullptr) : 0);
    }
    SHORT key_for_char(wchar_t c, HKL layout) override { return VkKeyScanExW(c, layout); }
    UINT key_at_scan(UINT scan, HKL layout) override { return MapVirtualKeyExW(scan, MAPVK_VSC_TO_VK, layout); }
    // The high bit says the key is down now; the low bit is masked out.
    bool is_down(UINT virtual_key) override { return GetAsyncKeyState(int(virtual_key)) & 0x8000; }
};

// Set 1 scan codes of the keys at their US places.
constexpr std::string_view row_d = "QWERTYUIOP";  // 0x10..
constexpr std::string_view row_c = "ASDFGHJKL";   // 0x1E..
constexpr std::string_view row_b = "ZXCVBNM";     // 0x2C..

UINT letter_scan(char c) {
    // Scan codes run on along a row, so the index is the offset: E is at 2 in the first row and
    // gives 0x12.
    if (auto i = row_d.find(c); i != row_d.npos) return UINT(0x10 + i);
    if (auto i = row_c.find(c); i != row_c.npos) return UINT(0x1E + i);
    if (auto i = row_b.find(c); i != row_b.npos) return UINT(0x2C + i);
    return 0;
}

UINT position_scan(std::string_view code) {
    static const std::map<std::string, UINT, std::less<>> scans = {
        {"Minus", 0x0C},     {"Equal", 0x0D}, {"BracketLeft", 0x1A}, {"BracketRight", 0x1B},
        {"Backslash", 0x2B}, {"Semicolon", 0x27}, {"Quote", 0x28},   {"Backquote", 0x29},
        {"Comma", 0x33},     {"Period", 0x34}, {"Slash", 0x35},
    };
    auto it = scans.find(code);
    return it == scans.end() ? 0 : it->second;
}

UINT fixed_key(std::string_view code) {
    static const std::map<std::string, UINT, std::less<>> keys = {
        {"Space", VK_SPACE},
        {"Enter", VK_RETURN},
        {"NumpadEnter", VK_RETURN},
        {"Escape", VK_ESCAPE},
        {"Tab", VK_TAB},
        {"Backspace", VK_BACK},
        {"Delete", VK_DELETE},
        {"Insert", VK_INSERT},
        {"Home", VK_HOME},
        {"End", VK_END},
        {"PageUp", VK_PRIOR},
        {"PageDown", VK_NEXT},
        {"ArrowUp", VK_UP},
        {"ArrowDown", VK_DOWN},
        {"ArrowLeft", VK_LEFT},
        {"ArrowRight", VK_RIGHT},
        {"PrintScreen", VK_SNAPSHOT},
        {"ScrollLock", VK_SCROLL},
        {"Pause", VK_PAUSE},
        {"ContextMenu", VK_APPS},
        {"NumpadAdd", VK_ADD},
        {"NumpadSubtract", VK_SUBTRACT},
        {"NumpadMultiply", VK_MULTIPLY},
        {"NumpadDivide", VK_DIVIDE},
        {"NumpadDecimal", VK_DECIMAL},
        {"AudioVolumeUp", VK_VOLUME_UP},
        {"AudioVolumeDown", VK_VOLUME_DOWN},
        {"AudioVolumeMute", VK_VOLUME_MUTE},
        {"MediaPlayPause", VK_MEDIA_PLAY_PAUSE},
        {"MediaStop", VK_MEDIA_STOP},
        {"MediaTrackNext", VK_MEDIA_NEXT_TRACK},
        {"MediaTrackPrevious", VK_MEDIA_PREV_TRACK},
    };
    if (auto it = keys.find(code); it != keys.end()) return it->second;
    // Numpad5 gives VK_NUMPAD0 + 5; the length check keeps out longer names such as NumpadAdd,
    // which the table has already answered.
    if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9')
        return UINT(VK_NUMPAD0 + (code[6] - '0'));
    if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
        const int n = std::stoi(std::string(code.substr(1)));
        // F5 gives VK_F1 + 4, while F0 and F25 fall through to 0.
        if (n >= 1 && n <= 24) return UINT(VK_F1 + n - 1);
    }
    return 0;
}

}  // namespace

Keyboard& system_keyboard() {
    static SystemKeyboard layouts;
    return layouts;
}

UINT virtual_key_for(std::string_view code, HKL layout, Keyboard& keyboard) {
    const bool letter = code.size() == 4 && code.starts_with("Key");
    const bool digit = code.size() == 6 && code.starts_with("Digit");
    if (letter || digit) {
        // The lower-case letter is asked for, so KeyA looks up "a"; Digit5 looks up "5".
        const char c = letter ? char(code[3] - 'A' + 'a') : code[5];
        // Whatever shift state the key needs for it.
        const SHORT found = keyboard.key_for_char(wchar_t(c), layout);
        // The high byte is the shift state and is dropped. On a French layout "1" needs Shift, so
        // 0x0131 yields key 0x31.
        if (found != -1 && LOBYTE(found) != 0) return LOBYTE(found);
        // The digit row starts with 1 at 0x02 and ends with 0 after 9, so Digit5 is 0x06 and
        // Digit0 is 0x0B.
        const UINT scan = letter ? letter_scan(code[3]) : UINT(code[5] == '0' ? 0x0B : 0x02 + (code[5] - '1'));
        return keyboard.key_at_scan(scan, layout);
    }
    // A punctuation code whose place has no key in this layout returns 0 here and does not go on
    // to the fixed table.
    if (UINT scan = position_scan(code)) return keyboard.key_at_scan(scan, layout);
    return fixed_key(code);
}

}  // namespace brivane::platform::win32
