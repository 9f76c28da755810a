/*
 * Keeps a small record of settings and serves two commands: desktop_preferences returns the copy
 * in memory, desktop_configure replaces it. A change goes through in a fixed order: the shortcuts
 * are applied, the file is saved, then the copy in memory is set; a failure in either of the first
 * two puts the old shortcuts back. The page's argument and the file's contents both pass through
 * read_preferences, and the saved bytes and the command results both come from write_preferences.
 * Loading falls back to the defaults instead of reporting an error.
 */
#include "app/preferences.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "app/commands.h"
#include "app/shortcuts.h"
#include "app/state.h"
#include "common/async_mutex.h"
#include "common/texts.h"
#include "platform/files/files.h"

namespace brivane::app {
namespace {

// Keys in their written order.
constexpr std::string_view key_presence = "presence";
constexpr std::string_view key_vr_detection = "vrDetection";
constexpr std::string_view key_auto_vr_audio = "autoVrAudio";
constexpr std::string_view key_shortcuts = "shortcuts";
constexpr std::string_view key_ptt = "ptt";
constexpr std::string_view key_mute = "mute";
constexpr std::string_view key_deafen = "deafen";

// Inclusive: 64 bytes pass, 65 do not. Even if each byte were escaped as six characters, three
// accelerators would take 3 x 384 = 1152 bytes, so a record saved by desktop_configure stays well
// under the 4096 bytes that loading accepts.
constexpr size_t max_accelerator_bytes = 64;

// Gives the text quoted and escaped, or nothing when it is not valid UTF-8: the strict handler
// makes dump throw, where the other handlers would replace or drop the bad bytes.
std::optional<std::string> json_string(const std::string& text) {
    try {
        return Json(text).dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

// One application per process, so one lock: two configure calls must not
// leave shortcuts, file and record from different calls.
AsyncMutex& configure_lock() {
    static AsyncMutex m;
    return m;
}

// Each accelerator must be non-empty and within the limit, and no two may be equal; this holds
// even while the shortcuts flag is off.
bool valid_accelerators(const Preferences& p) {
    for (const std::string* a : {&p.ptt, &p.mute, &p.deafen})
        if (a->empty() || a->size() > max_accelerator_bytes) return false;
    return p.ptt != p.mute && p.ptt != p.deafen && p.mute != p.deafen;
}

// The record in its written form, keys in their fixed order.
CommandResult record_result(const Preferences& p) {
    if (auto text = write_preferences(p)) return platform::JsonText{std::move(*text)};
    return error(std::string(texts::preferences_invalid));
}

Task<CommandResult> desktop_preferences(Invocation& inv) {
    auto state = inv.app.state<NativeState>();
    if (auto ok = check_caller(inv); !ok) co_return std::move(ok).take_error();
    if (!state) co_return error(std::string(texts::preferences_unavailable));
    auto current = current_preferences(*state);
    if (!current) co_return std::move(current).take_error();
    co_return record_result(*current);
}

Task<CommandResult> desktop_configure(Invocation& inv) {
    auto state = inv.app.state<NativeState>();
    auto raw = platform::arg<Json>(inv, "preferences");
    if (!raw) co_return std::move(raw).take_error();
    auto wanted = read_preferences(*raw);
    if (!wanted) co_return error(texts::wrong_argument(inv.command, "preferences"));
    if (auto ok = check_caller(inv); !ok) co_return std::move(ok).take_error();
    if (!state) co_return error(std::string(texts::preferences_unavailable));

    // The configure steps await the blocking pool while holding it.
    auto held = co_await configure_lock().lock();

    const Preferences next = *wanted;
    if (!valid_accelerators(next)) co_return error(std::string(texts::shortcuts_not_distinct));

    const auto folder = inv.app.config_dir();
    if (folder.empty()) co_return error(std::string(texts::folder_unavailable));

    // Encoded before anything changes, so a record that cannot be written is refused with the
    // shortcuts and the file untouched.
    auto encoded = write_preferences(next);
    if (!encoded) co_return error(std::string(texts::preferences_invalid));

    // The record to go back to if a later step fails.
    auto current = current_preferences(*state);
    if (!current) co_return std::move(current).take_error();

    // Registration waits for the main thread and saving waits for the disk:
    // both run on the blocking pool, not on a runtime thread.
    auto& pool = inv.app.runtime().blocking_pool();
    platform::App& app = inv.app;
    // The lambdas borrow locals by reference; these live in the coroutine's frame, which stays in
    // place while co_await waits for the pool.
    auto applied = co_await run_blocking(pool, [&app, &next] { return apply_shortcuts(app, next); });
    if (!applied) {
        // Whatever the failed attempt left registered, the old record is applied again. The result
        // of that is dropped: the page gets the first error.
        co_await run_blocking(pool, [&app, &current] { (void)apply_shortcuts(app, *current); });
        co_return std::move(applied).take_error();
    }

    auto saved = co_await run_blocking(pool, [&folder, &encoded] { return save_preferences(folder, *encoded); });
    if (!saved) {
        // The new shortcuts are already active here, so they must go back too, or they would
        // disagree with the record in memory.
        co_await run_blocking(pool, [&app, &current] { (void)apply_shortcuts(app, *current); });
        co_return error(std::string(texts::save_failed));
    }

    // Set last, so that desktop_preferences does not report a record that failed to apply or to
    // save.
    state->preferences.set(next);
    // Advances on each accepted record with presence off, even when it was off before.
    if (!next.presence) state->presence_generation->fetch_add(1);
    co_return platform::JsonText{std::move(*encoded)};
}

}  // namespace

std::optional<Preferences> read_preferences(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    Preferences p;
    for (const auto& [key, value] : object.items()) {
        // The seven keys differ, so at most one of the two pointers is set; both null means an
        // unknown key.
        bool* flag = key == key_presence       ? &p.presence
                     : key == key_vr_detection  ? &p.vr_detection
                     : key == key_auto_vr_audio ? &p.auto_vr_audio
                     : key == key_shortcuts     ? &p.shortcuts
                                                : nullptr;
        std::string* text = key == key_ptt      ? &p.ptt
                            : key == key_mute   ? &p.mute
                            : key == key_deafen ? &p.deafen
                                                : nullptr;
        if (flag) {
            if (!value.is_boolean()) return std::nullopt;
            *flag = value.get<bool>();
        } else if (text) {
            if (!value.is_string()) return std::nullopt;
            *text = value.get<std::string>();
        } else {
            return std::nullopt;
        }
    }
    // For example, an object with only presence set to true keeps ptt at Control+Shift+Space,
    // while presence set to 1 was refused above. Empty or equal accelerators pass here;
    // desktop_configure refuses them through valid_accelerators.
    return p;
}

std::optional<Preferences> read_preferences_text(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed) return std::nullopt;
    return read_preferences(*parsed);
}

std::optional<std::string> write_preferences(const Preferences& p) {
    auto ptt = json_string(p.ptt);
    auto mute = json_string(p.mute);
    auto deafen = json_string(p.deafen);
    if (!ptt || !mute || !deafen) return std::nullopt;
    auto flag = [](bool b) { return b ? "true" : "false"; };
    // Put together by hand so that the key order does not depend on how Json orders its members.
    std::string out = "{";
    out += "\"" + std::string(key_presence) + "\":" + flag(p.presence);
    out += ",\"" + std::string(key_vr_detection) + "\":" + flag(p.vr_detection);
    out += ",\"" + std::string(key_auto_vr_audio) + "\":" + flag(p.auto_vr_audio);
    out += ",\"" + std::string(key_shortcuts) + "\":" + flag(p.shortcuts);
    out += ",\"" + std::string(key_ptt) + "\":" + *ptt;
    out += ",\"" + std::string(key_mute) + "\":" + *mute;
    out += ",\"" + std::string(key_deafen) + "\":" + *deafen;
    out += "}";
    return out;
}

Json preferences_json(const Preferences& p) {
    return Json{{key_presence, p.presence}, {key_vr_detection, p.vr_detection}, {key_auto_vr_audio, p.auto_vr_audio},
                {key_shortcuts, p.shortcuts}, {key_ptt, p.ptt},                   {key_mute, p.mute},
                {key_deafen, p.deafen}};
}

Preferences load_preferences(platform::App& app) {
    const auto folder = app.config_dir();
    // Joined to an empty folder, the file name would be a relative path and be looked up in the
    // working directory.
    if (folder.empty()) return {};
    return load_preferences_from(folder);
}

Preferences load_preferences_from(const std::filesystem::path& folder) {
    auto bytes = platform::read_small_file(folder / preferences_file_name, max_preferences_file_bytes);
    if (!bytes) return {};
    return read_preferences_text(*bytes).value_or(Preferences{});
}

Result<void> save_preferences(const std::filesystem::path& folder, std::string_view bytes) {
    std::error_code ec;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(folder, ec);
    if (ec) return error("cannot create folder: " + ec.message());

    // A crash leaves the old file or the new one, never a part of either.
    return platform::replace_file(folder / preferences_file_name, bytes);
}

Result<Preferences> current_preferences(NativeState& state) { return state.preferences.get(); }

void add_preferences_commands(CommandTable& table) {
    table.emplace("desktop_preferences", desktop_preferences);
    table.emplace("desktop_configure", desktop_configure);
}

}  // namespace brivane::app
