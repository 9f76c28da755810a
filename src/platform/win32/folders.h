// The per-user folders the program reads on Windows, always as UTF-16 paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace brivane::platform::win32 {

// The user's roaming application-data folder (the RoamingAppData known folder).
Result<std::filesystem::path> roaming_app_data();

// The application's configuration folder: the folder named after its
// identifier in the roaming application-data folder (not created).
Result<std::filesystem::path> config_folder(std::string_view identifier);

// A folder named by an environment variable, read as UTF-16; nothing when
// it is unset or empty (empty would make paths relative to wherever the
// program was started).
std::optional<std::filesystem::path> folder_variable(const wchar_t* name);

// LOCALAPPDATA, where the game keeps its logs.
inline std::optional<std::filesystem::path> local_app_data() { return folder_variable(L"LOCALAPPDATA"); }

}  // namespace brivane::platform::win32
