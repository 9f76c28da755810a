// Which key a code means on small maps shaped like real layouts (evdev
// keycodes, XKB names): letters and digits by what they type, the rest by
// where they sit.
#include <gtest/gtest.h>

#include "platform/shortcuts/keymap.h"

namespace brivane::platform {
namespace {

constexpr uint32_t ampersand = '&', comma = ',', semicolon = ';';
constexpr uint32_t cyr_a = 0x6c6, cyr_ve = 0x6d7, cyr_ef = 0x6c1;  // Cyrillic keysyms

// A few keys of each layout: the Q, A, M and ";" places, "1" and the bar.
Keymap us() {
    return {{{24, "AD01", {'q', 'Q'}},
             {38, "AC01", {'a', 'A'}},
             {47, "AC10", {semicolon, ':'}},
             {58, "AB07", {'m', 'M'}},
             {10, "AE01", {'1', '!'}},
             {51, "BKSL", {'\\', '|'}},
             {65, "SPCE", {' ', ' '}},
             {123, "VOL+", {0x1008ff13, 0}}},
            {{"AC12", "BKSL"}}};
}

Keymap fr() {
    return {{{24, "AD01", {'a', 'A'}},
             {38, "AC01", {'q', 'Q'}},
             {47, "AC10", {'m', 'M'}},
             {58, "AB07", {comma, '?'}},
             {10, "AE01", {ampersand, '1'}},
             {51, "AC12", {'*', 0xb5}},
             {65, "SPCE", {' ', ' '}}},
            {{"BKSL", "AC12"}}};
}

Keymap ru() {
    return {{{24, "AD01", {cyr_ef, 0}}, {38, "AC01", {cyr_a, 0}}, {58, "AB07", {cyr_ve, 0}}, {10, "AE01", {'1', '!'}}},
            {}};
}

TEST(Keymap, LettersAndDigitsTypeThemselvesOtherCodesKeepTheirPlace) {
    struct Case {
        const char* layout;
        Keymap map;
        const char* code;
        uint32_t keycode;
    };
    const Case cases[] = {
        {"us", us(), "KeyM", 58},
        {"us", us(), "KeyA", 38},
        {"us", us(), "Semicolon", 47},
        {"us", us(), "Digit1", 10},
        {"fr", fr(), "KeyM", 47},       // marked M, where ";" sits in the US
        {"fr", fr(), "KeyA", 24},
        {"fr", fr(), "KeyQ", 38},
        {"fr", fr(), "Digit1", 10},     // shifted, still the key that types it
        {"fr", fr(), "Semicolon", 47},  // by place, even though it types m
        {"fr", fr(), "Comma", 0},       // AB08 is not on this small map
        {"fr", fr(), "Backslash", 51},  // through the map's alias
        {"us", us(), "Backslash", 51},
        {"ru", ru(), "KeyM", 58},       // no Latin m: the US place stands in
        {"ru", ru(), "Digit1", 10},
        {"us", us(), "Space", 65},
        {"us", us(), "AudioVolumeUp", 123},
        {"fr", fr(), "AudioVolumeUp", 0},
        {"us", us(), "F5", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(keycode_for(c.map, c.code), c.keycode) << c.layout << " " << c.code;
}

TEST(Keymap, AnUnshiftedLetterWinsOverAShiftedOne) {
    // A layout that types "m" shifted on one key and unshifted on another.
    Keymap map{{{30, "AC07", {'j', 'm'}}, {58, "AB07", {'m', 'M'}}}, {}};
    EXPECT_EQ(keycode_for(map, "KeyM"), 58u);
    map.keys[1].syms = {comma, '?'};
    EXPECT_EQ(keycode_for(map, "KeyM"), 30u);
}

}  // namespace
}  // namespace brivane::platform
