// Which physical key a KeyboardEvent.code names on the keyboard map in use.
//
// Letters and digits follow the layout: "KeyM" is the key that types m in
// the active layout (on a French AZERTY map, the key marked M), "Digit1" the
// key that types 1, with or without Shift. When the layout types no such
// letter (a Cyrillic one, say), the key at the US position stands in. Every
// other code is the key at its position, whatever it types ("Semicolon" is
// the key right of L even where it types m). Media keys go by what they do.
//
// Plain code: a window system's feeder describes its map in a Keymap.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brivane::platform {

struct KeymapKey {
    uint32_t keycode = 0;
    std::string name;               // XKB key name, e.g. "AC10", "SPCE"
    std::array<uint32_t, 2> syms{}; // keysyms at levels one and two of the active layout
};

struct Keymap {
    std::vector<KeymapKey> keys;
    // XKB alias -> real name, e.g. {"AC12", "BKSL"}.
    std::vector<std::pair<std::string, std::string>> aliases;
};

// The keycode the code means on this map, or 0 when no key fits. The code is
// canonical (as parse_accelerator gives it).
uint32_t keycode_for(const Keymap& map, std::string_view code);

}  // namespace brivane::platform
