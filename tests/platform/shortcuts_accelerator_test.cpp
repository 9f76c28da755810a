/*
 * Checks how shortcut text typed by people or stored in settings becomes a modifier mask and one
 * canonical key code. One table lists accepted spellings with their exact result, a second lists
 * text that must be refused with a single fixed message. The last test feeds the parser's own list
 * of codes back through it, so the list and the parser cannot drift apart.
 */
#include <gtest/gtest.h>

#include "platform/shortcuts/accelerator.h"

namespace brivane::platform {
namespace {

using namespace modifier;

// The expected result of one accepted text. code is the canonical name, which can differ from the
// spelling given: "Esc" yields "Escape" and "Shift+m" yields "KeyM". modifiers is 0 when the key
// stands alone.
struct Good {
    const char* text;
    uint8_t modifiers;
    const char* code;
};

TEST(Accelerator, ParsesModifiersAndCodesWhateverTheirCase) {
    const Good cases[] = {
        {"Control+Shift+Space", control | shift, "Space"},
        {"Control+Shift+KeyM", control | shift, "KeyM"},
        {"control+shift+keyd", control | shift, "KeyD"},
        {"CTRL+ALT+F5", control | alt, "F5"},
        {"CommandOrControl+KeyA", control, "KeyA"},
        {"CmdOrCtrl+Digit7", control, "Digit7"},
        {"Option+Super+Tab", alt | super, "Tab"},
        {"Meta+F24", super, "F24"},
        {"Shift+m", shift, "KeyM"},
        {"Alt+5", alt, "Digit5"},
        {"Esc", 0, "Escape"},
        {"Ctrl+Return", control, "Enter"},
        {"Shift+Up", shift, "ArrowUp"},
        {"Ctrl+Num3", control, "Numpad3"},
        {"Ctrl+NumpadAdd", control, "NumpadAdd"},
        {"Ctrl+-", control, "Minus"},
        {"Ctrl+Backquote", control, "Backquote"},
        {"Ctrl+/", control, "Slash"},
        {"Alt+VolumeUp", alt, "AudioVolumeUp"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_accelerator(c.text);
        // Fatal, since the lines below read through parsed.
        ASSERT_TRUE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(parsed->code, c.code) << c.text;
    }
}

TEST(Accelerator, RefusesTextOutsideTheSyntax) {
    const char* cases[] = {
        "",
        "+",
        "Control+",
        "+KeyM",
        "Control++KeyM",
        "Control+Shift",      // no key
        "KeyM+Control",       // key before a modifier
        "Control+KeyM+KeyD",  // two keys
        "Control+Control+KeyM",
        "Ctrl+Control+KeyM",
        "Command+Cmd+KeyA",  // two names of the system key
        "Hyper+KeyM",
        "Control+KeyÉ",
        "Control+F25",
        "Control+F0",
        "Control+Key",
        "Control+Shift+Spacebar",
        // Read whole: no space, tab, line end or NUL around a token.
        "Control+Shift+Space\n",
        "Control+Shift+Space ",
        " Control+Shift+Space",
        "Control + Shift + Space",
        "Control+\tShift+Space",
    };
    for (const char* text : cases) {
        auto parsed = parse_accelerator(text);
        ASSERT_FALSE(parsed.ok()) << '"' << text << '"';
        // Every refusal gives this same text, whatever the reason, so a changed wording must be
        // changed here too.
        EXPECT_EQ(parsed.error(), "Raccourci clavier non reconnu.");
    }
}

TEST(Accelerator, EveryCanonicalCodeParsesToItself) {
    // Without this floor an empty list would let the loop below pass having checked nothing.
    ASSERT_GT(known_key_codes().size(), 100u);
    for (auto code : known_key_codes()) {
        // Fails if an alias or a case rule maps a canonical name to some other code.
        auto parsed = parse_accelerator("Shift+" + std::string(code));
        ASSERT_TRUE(parsed.ok()) << code;
        EXPECT_EQ(parsed->code, code);
    }
}

}  // namespace
}  // namespace brivane::platform
