// The global-shortcut service on Windows: presses through RegisterHotKey
// (asked not to repeat), releases through a low-level keyboard hook, and a
// look every check interval at the keys held, in case the hook missed one,
// and at the foreground window's layout, whose change moves the keys that
// follow it. All of it on a thread of its own with a message-only window;
// handlers are handed to the main thread through post_to_main.
#pragma once

#include <functional>
#include <memory>

#include "platform/shortcuts/shortcut_service.h"
#include "platform/win32/hotkey_keys.h"

namespace brivane::platform::win32 {

inline constexpr UINT hotkey_check_ms = 100;
inline constexpr wchar_t hotkey_window_class[] = L"BrivaneHotKeys";

// Fails with shortcut_errors::unavailable when its window cannot be made.
Result<std::unique_ptr<ShortcutService>> make_hotkey_service(std::function<void(std::function<void()>)> post_to_main,
                                                             Keyboard& keyboard = system_keyboard());

}  // namespace brivane::platform::win32
