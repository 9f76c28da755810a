/*
 * Turns a text such as "ctrl+m" into a modifier mask and a canonical key code. The text is cut at
 * each "+" and every piece is lowered; all pieces but the last must be modifiers, and the last
 * must be a key name or alias. Key names come from one table, built at first use and unchanged
 * afterwards, which also backs the list of known codes. Every refusal gives the same message,
 * whatever the cause.
 */
#include "platform/shortcuts/accelerator.h"

#include <map>
#include <optional>
#include <vector>

namespace brivane::platform {
namespace {

constexpr std::string_view unknown_text = "Raccourci clavier non reconnu.";

// Lowers A to Z only, whatever the locale, and leaves other bytes alone. Table names and input
// both pass through it, which is what makes the match blind to case.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::optional<uint8_t> modifier_bit(const std::string& name) {
    static const std::map<std::string, uint8_t, std::less<>> names = {
        {"control", modifier::control},
        {"ctrl", modifier::control},
        // The command key of other systems is Control here.
        {"commandorcontrol", modifier::control},
        {"commandorctrl", modifier::control},
        {"cmdorctrl", modifier::control},
        {"cmdorcontrol", modifier::control},
        {"shift", modifier::shift},
        {"alt", modifier::alt},
        {"option", modifier::alt},
        {"super", modifier::super},
        {"meta", modifier::super},
        {"command", modifier::super},
        {"cmd", modifier::super},
    };
    auto it = names.find(name);
    if (it == names.end()) return std::nullopt;
    return it->second;
}

// The codes own the characters that views point into, so codes must not change once the views are
// taken.
struct KeyTable {
    std::vector<std::string> codes;
    std::vector<std::string_view> views;
    std::map<std::string, std::string, std::less<>> by_name;  // lower-case name -> code

    void add(std::string code, std::vector<std::string> aliases = {}) {
        // A name already in the map keeps its first code, since emplace does not overwrite. The
        // code is moved away only after the last alias has copied it.
        by_name.emplace(lower(code), code);
        for (auto& a : aliases) by_name.emplace(lower(a), code);
        codes.push_back(std::move(code));
    }

    KeyTable() {
        for (char c = 'A'; c <= 'Z'; ++c) add(std::string("Key") + c, {std::string(1, c)});
        for (char c = '0'; c <= '9'; ++c) {
            add(std::string("Digit") + c, {std::string(1, c)});
            add(std::string("Numpad") + c, {std::string("num") + c});
        }
        for (int i = 1; i <= 24; ++i) add("F" + std::to_string(i));
        add("Space");
        add("Enter", {"Return"});
        add("Escape", {"Esc"});
        add("Tab");
        add("Backspace");
        add("Delete", {"Del"});
        add("Insert", {"Ins"});
        add("Home");
        add("End");
        add("PageUp", {"PgUp"});
        add("PageDown", {"PgDn"});
        add("ArrowUp", {"Up"});
        add("ArrowDown", {"Down"});
        add("ArrowLeft", {"Left"});
        add("ArrowRight", {"Right"});
        add("PrintScreen");
        add("ScrollLock");
        add("Pause");
        add("ContextMenu");
        add("Minus", {"-"});
        add("Equal", {"="});
        add("BracketLeft", {"["});
        add("BracketRight", {"]"});
        add("Backslash", {"\\"});
        add("Semicolon", {";"});
        add("Quote", {"'"});
        add("Backquote", {"`"});
        add("Comma", {","});
        add("Period", {"."});
        add("Slash", {"/"});
        add("NumpadAdd", {"NumAdd"});
        add("NumpadSubtract", {"NumSub"});
        add("NumpadMultiply", {"NumMult"});
        add("NumpadDivide", {"NumDiv"});
        add("NumpadDecimal", {"NumDec"});
        add("NumpadEnter");
        add("AudioVolumeUp", {"VolumeUp"});
        add("AudioVolumeDown", {"VolumeDown"});
        add("AudioVolumeMute", {"VolumeMute"});
        add("MediaPlayPause");
        add("MediaStop");
        add("MediaTrackNext");
        add("MediaTrackPrevious");
        // Taken last on purpose: a growing vector relocates its strings, and views of short ones
        // would then dangle.
        for (auto& c : codes) views.push_back(c);
    }
};

const KeyTable& key_table() {
    static const KeyTable table;
    return table;
}

}  // namespace

std::span<const std::string_view> known_key_codes() { return key_table().views; }

Result<Accelerator> parse_accelerator(std::string_view text) {
    std::vector<std::string> tokens;
    while (true) {
        auto plus = text.find('+');
        // Read whole: a space, a NUL or a line end is no part of a name.
        auto token = text.substr(0, plus);
        // Refuses an empty text, a leading or trailing "+", and "ctrl++", whose second piece is
        // empty. The plus key is therefore written by name, as in "ctrl+numadd".
        if (token.empty()) return error(std::string(unknown_text));
        tokens.push_back(lower(token));
        if (plus == std::string_view::npos) break;
        text.remove_prefix(plus + 1);
    }

    Accelerator out;
    // A lone key skips this loop and is accepted with no modifiers. For "ctrl+shift+m" the mask
    // goes 0, 1, 3 and the code becomes "KeyM"; "ctrl+control+m" stops at the second piece, as bit
    // 1 is already set.
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        auto bit = modifier_bit(tokens[i]);
        // A modifier named twice (also through an alias) is a typing error.
        if (!bit || (out.modifiers & *bit)) return error(std::string(unknown_text));
        out.modifiers |= *bit;
    }
    const auto& keys = key_table().by_name;
    auto key = keys.find(tokens.back());
    if (key == keys.end()) return error(std::string(unknown_text));
    out.code = key->second;
    return out;
}

}  // namespace brivane::platform
