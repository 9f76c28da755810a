// Which virtual key a KeyboardEvent.code names in a Windows keyboard layout,
// by the rules the Linux service follows: a letter or digit is the key that
// types it (shifted or not), else the key at its US place; every other code
// is the key at its place, whatever it types; keys that do not move (F5,
// Space, the arrows, media keys) have fixed virtual keys.
#pragma once

#include <windows.h>

#include <string_view>

namespace brivane::platform::win32 {

// What the hot keys ask of the keyboard: the layout of the foreground
// window's thread (layouts are per thread), VkKeyScanExW, MapVirtualKeyExW
// and whether a key is down. Tests stand in for it, as Wine can neither
// switch layouts nor press keys.
class Keyboard {
public:
    virtual ~Keyboard() = default;
    virtual HKL foreground() = 0;
    // The virtual key that types c (low byte) and the shift state it needs
    // (high byte); -1 when no key does.
    virtual SHORT key_for_char(wchar_t c, HKL layout) = 0;
    // The virtual key at a scan code; 0 when none.
    virtual UINT key_at_scan(UINT scan, HKL layout) = 0;
    virtual bool is_down(UINT virtual_key) = 0;
};

// The system's own.
Keyboard& system_keyboard();

// The virtual key for a canonical code (as parse_accelerator gives it); 0
// when the layout has none.
UINT virtual_key_for(std::string_view code, HKL layout, Keyboard& keyboard);

}  // namespace brivane::platform::win32
