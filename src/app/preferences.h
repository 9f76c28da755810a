// The user's preferences record, as the page edits it: its strict reader, its
// compact writer, the file that keeps it between runs, and the commands.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace brivane::platform {
class App;
}

namespace brivane::app {

struct NativeState;

struct Preferences {
    bool presence = false;
    bool vr_detection = false;
    bool auto_vr_audio = false;
    bool shortcuts = false;
    std::string ptt = "Control+Shift+Space";
    std::string mute = "Control+Shift+KeyM";
    std::string deafen = "Control+Shift+KeyD";

    bool operator==(const Preferences&) const = default;
};

inline constexpr std::string_view preferences_file_name = "preferences.json";
// A record is far smaller; anything longer is not ours and gives the defaults.
inline constexpr size_t max_preferences_file_bytes = 4096;

// Any subset of the seven keys, each missing one at its default; an unknown
// key or a value of the wrong type rejects the whole record.
std::optional<Preferences> read_preferences(const Json& object);
// The file's bytes: one such object, duplicate keys refused, nothing but
// whitespace after it.
std::optional<Preferences> read_preferences_text(std::string_view text);

// Compact, the seven keys in their fixed order. Fails only on an accelerator
// that is not valid UTF-8.
std::optional<std::string> write_preferences(const Preferences& preferences);
// The same record as a JSON value, for command results.
Json preferences_json(const Preferences& preferences);

// The stored record, or the defaults when the folder, the file or its
// contents are unusable. Never writes.
Preferences load_preferences(platform::App& app);
Preferences load_preferences_from(const std::filesystem::path& folder);

// Creates the folder and replaces the file with these bytes as one step: a
// reader sees the old contents or the new, never a mix or an empty file.
Result<void> save_preferences(const std::filesystem::path& folder, std::string_view bytes);

// A copy of the record in memory.
Result<Preferences> current_preferences(NativeState& state);

}  // namespace brivane::app
