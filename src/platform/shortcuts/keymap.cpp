#include "platform/shortcuts/keymap.h"

#include <map>
#include <optional>

namespace brivane::platform {
namespace {

// Letters in US order of the XKB rows: AD01 is Q, AC01 is A, AB01 is Z.
constexpr std::string_view row_d = "QWERTYUIOP";
constexpr std::string_view row_c = "ASDFGHJKL";
constexpr std::string_view row_b = "ZXCVBNM";

std::string numbered(std::string_view prefix, int n) {
    std::string s(prefix);
    if (n < 10) s += '0';
    s += std::to_string(n);
    return s;
}

// The XKB names of the key at a code's place, most usual first.
std::vector<std::string> position_names(std::string_view code) {
    static const std::map<std::string, std::vector<std::string>, std::less<>> named = {
        {"Space", {"SPCE"}},
        {"Enter", {"RTRN"}},
        {"Escape", {"ESC"}},
        {"Tab", {"TAB"}},
        {"Backspace", {"BKSP"}},
        {"Delete", {"DELE"}},
        {"Insert", {"INS"}},
        {"Home", {"HOME"}},
        {"End", {"END"}},
        {"PageUp", {"PGUP"}},
        {"PageDown", {"PGDN"}},
        {"ArrowUp", {"UP"}},
        {"ArrowDown", {"DOWN"}},
        {"ArrowLeft", {"LEFT"}},
        {"ArrowRight", {"RGHT"}},
        {"PrintScreen", {"PRSC", "SYRQ"}},
        {"ScrollLock", {"SCLK"}},
        {"Pause", {"PAUS", "BRK"}},
        {"ContextMenu", {"COMP", "MENU"}},
        {"Minus", {"AE11"}},
        {"Equal", {"AE12"}},
        {"BracketLeft", {"AD11"}},
        {"BracketRight", {"AD12"}},
        {"Backslash", {"BKSL", "AC12"}},
        {"Semicolon", {"AC10"}},
        {"Quote", {"AC11"}},
        {"Backquote", {"TLDE"}},
        {"Comma", {"AB08"}},
        {"Period", {"AB09"}},
        {"Slash", {"AB10"}},
        {"NumpadAdd", {"KPAD"}},
        {"NumpadSubtract", {"KPSU"}},
        {"NumpadMultiply", {"KPMU"}},
        {"NumpadDivide", {"KPDV"}},
        {"NumpadDecimal", {"KPDL", "KPPT"}},
        {"NumpadEnter", {"KPEN"}},
        {"AudioVolumeUp", {"VOL+"}},
        {"AudioVolumeDown", {"VOL-"}},
        {"AudioVolumeMute", {"MUTE"}},
    };
    if (auto it = named.find(code); it != named.end()) return it->second;
    if (code.size() == 4 && code.starts_with("Key")) {
        const char c = code[3];
        if (auto i = row_d.find(c); i != row_d.npos) return {numbered("AD", int(i) + 1)};
        if (auto i = row_c.find(c); i != row_c.npos) return {numbered("AC", int(i) + 1)};
        if (auto i = row_b.find(c); i != row_b.npos) return {numbered("AB", int(i) + 1)};
        return {};
    }
    if (code.size() == 6 && code.starts_with("Digit")) {
        const int d = code[5] - '0';
        return {numbered("AE", d == 0 ? 10 : d)};
    }
    if (code.size() == 7 && code.starts_with("Numpad")) return {std::string("KP") + code[6]};
    if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') return {numbered("FK", std::stoi(std::string(code.substr(1))))};
    return {};
}

// Keys whose meaning is what they do, not where they sit: their keysyms.
std::optional<uint32_t> function_sym(std::string_view code) {
    static const std::map<std::string, uint32_t, std::less<>> syms = {
        {"AudioVolumeUp", 0x1008ff13},  // XF86AudioRaiseVolume
        {"AudioVolumeDown", 0x1008ff11},
        {"AudioVolumeMute", 0x1008ff12},
        {"MediaPlayPause", 0x1008ff14},  // XF86AudioPlay
        {"MediaStop", 0x1008ff15},
        {"MediaTrackNext", 0x1008ff17},
        {"MediaTrackPrevious", 0x1008ff16},
    };
    auto it = syms.find(code);
    if (it == syms.end()) return std::nullopt;
    return it->second;
}

// The character a letter or digit code types, lower case; 0 for other codes.
uint32_t typed_char(std::string_view code) {
    if (code.size() == 4 && code.starts_with("Key")) return uint32_t(code[3] - 'A' + 'a');
    if (code.size() == 6 && code.starts_with("Digit")) return uint32_t(code[5]);
    return 0;
}

// Latin-1 keysyms are the characters themselves; upper case is level two's
// usual form of a letter.
uint32_t upper(uint32_t c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

uint32_t by_sym(const Keymap& map, uint32_t sym, bool upper_too) {
    // Level one first: on AZERTY both "1" (shifted) and "&" sit on one key,
    // and a key typing the character unshifted is the better match.
    for (int level = 0; level < 2; ++level)
        for (const auto& k : map.keys) {
            const uint32_t s = k.syms[size_t(level)];
            if (s == sym || (upper_too && s == upper(sym))) return k.keycode;
        }
    return 0;
}

uint32_t by_name(const Keymap& map, const std::string& name) {
    for (const auto& k : map.keys)
        if (k.name == name) return k.keycode;
    for (const auto& [alias, real] : map.aliases) {
        if (alias != name) continue;
        for (const auto& k : map.keys)
            if (k.name == real) return k.keycode;
    }
    return 0;
}

}  // namespace

uint32_t keycode_for(const Keymap& map, std::string_view code) {
    if (uint32_t c = typed_char(code))
        if (uint32_t kc = by_sym(map, c, true)) return kc;
    if (auto sym = function_sym(code))
        if (uint32_t kc = by_sym(map, *sym, false)) return kc;
    for (const auto& name : position_names(code))
        if (uint32_t kc = by_name(map, name)) return kc;
    return 0;
}

}  // namespace brivane::platform
