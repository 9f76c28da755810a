// The fatal start-up error on Windows, where a program started from the
// desktop has no console to write it to: a message box the user closes.
#pragma once

#include <string>
#include <string_view>

namespace brivane::platform::win32 {

inline constexpr wchar_t fatal_caption[] = L"Brivane";
inline constexpr std::string_view fatal_heading = "Brivane could not start";

// "Brivane could not start: " and the description.
std::wstring fatal_text(std::string_view description);
// Shows the box and returns once it is closed.
void show_fatal_error(std::string_view description);

}  // namespace brivane::platform::win32
