// desktop_overlay_state, desktop_overlay and desktop_overlay_action: the call
// state pushed by the main page, the call window that shows it, and the
// window's buttons acting back on the call in the main page.
#include "app/overlay.h"

#include <cstdint>
#include <limits>

#include "app/commands.h"
#include "app/state.h"
#include "common/texts.h"
#include "common/url.h"
#include "common/utf8.h"
#include "platform/assets.h"

namespace brivane::app {
namespace {

constexpr size_t max_room_bytes = 240;
constexpr size_t max_speakers = 12;
constexpr size_t max_speaker_bytes = 240;
constexpr size_t max_notice_bytes = 1000;

constexpr std::string_view overlay_fields[] = {"room", "ping", "muted", "deafened", "speakers", "notice"};

std::string json_string(const std::string& text) { return to_json_text(Json(text)); }

Task<CommandResult> desktop_overlay_state(Invocation& inv) {
    auto state = inv.app.state<NativeState>();
    auto raw = platform::arg<Json>(inv, "state");
    if (!raw) co_return std::move(raw).take_error();
    auto pushed = read_overlay_state(*raw);
    if (!pushed) co_return error(platform::shell_errors::wrong_argument(inv.command, "state"));
    if (auto ok = check_caller(inv); !ok) co_return std::move(ok).take_error();
    if (!overlay_state_within_limits(*pushed)) co_return error(std::string(texts::overlay_state_too_large));

    // Without a slot the copy is dropped; the call window is still told.
    if (state && state->call_state) state->call_state->set(*pushed);
    auto call_window = inv.app.get_window(overlay_label);
    if (!call_window) co_return Json(nullptr);
    // Told to our call window page alone, the document looked at here: not
    // to one it has not committed yet, nor to any that replaces it.
    auto document = co_await call_window->current_document();
    if (!document || !is_call_window_caller(call_window->label(), document->url)) co_return Json(nullptr);
    if (auto sent = inv.app.emit_text_to(overlay_label, document->token, overlay_event, write_overlay_state(*pushed));
        !sent)
        co_return error(std::string(texts::overlay_unavailable));
    co_return Json(nullptr);
}

// Shows the call window as it is: no focus, no un-minimising.
Task<CommandResult> show_overlay(std::shared_ptr<platform::Window> window) {
    // Awaited into a name first: g++ 12 miscompiles a co_await inside an
    // if condition here.
    auto shown = co_await window->show();
    if (!shown) co_return error(std::string(texts::overlay_show_failed));
    co_return Json(nullptr);
}

Task<CommandResult> desktop_overlay(Invocation& inv) {
    auto enabled = platform::arg<bool>(inv, "enabled");
    if (!enabled) co_return std::move(enabled).take_error();
    if (auto ok = check_caller(inv); !ok) co_return std::move(ok).take_error();

    platform::App& app = inv.app;
    if (auto window = app.get_window(overlay_label)) {
        if (*enabled) co_return co_await show_overlay(window);
        auto hidden = co_await window->hide();
        if (!hidden) co_return error(std::string(texts::overlay_hide_failed));
        co_return Json(nullptr);
    }
    if (!*enabled) co_return Json(nullptr);

    auto created = co_await app.create_window(overlay_window_settings());
    if (!created) {
        // Another call may have built it meanwhile: that one is the window.
        if (auto window = app.get_window(overlay_label)) co_return co_await show_overlay(window);
        co_return error(std::string(texts::overlay_create_failed));
    }
    // Said outright: the call window takes the mouse.
    auto window = *created;
    auto takes_mouse = co_await window->set_click_through(false);
    if (!takes_mouse)
        co_return error(std::string(texts::overlay_click_through_failed));
    co_return Json(nullptr);
}

Task<CommandResult> desktop_overlay_action(Invocation& inv) {
    auto action = platform::arg<std::string>(inv, "action");
    if (!action) co_return std::move(action).take_error();
    if (!inv.window || inv.document_url.empty()) co_return error(std::string(texts::call_window_origin_unavailable));
    if (!is_call_window_caller(inv.window->label(), inv.document_url) || !is_call_window_action(*action))
        co_return error(std::string(texts::overlay_action_refused));

    platform::App& app = inv.app;
    auto main = app.get_window(main_label);
    if (!main) co_return error(std::string(texts::overlay_app_unavailable));
    auto guarded = co_await check_caller(*main);
    if (!guarded) co_return std::move(guarded).take_error();

    if (*action == "open") {
        // Each step is worth trying even when the one before it failed.
        (void)co_await main->show();
        (void)co_await main->unminimize();
        (void)co_await main->focus();
        co_return Json(nullptr);
    }
    // Raised in the document that passed the guard, or nowhere.
    auto script = call_window_action_script(*action);
    auto raised = co_await main->eval_in(guarded->token, std::move(script));
    if (!raised) co_return error(std::string(texts::overlay_action_failed));
    co_return Json(nullptr);
}

}  // namespace

std::optional<OverlayState> read_overlay_state(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (auto field : overlay_fields) known = known || key == field;
        if (!known) return std::nullopt;
    }
    auto member = [&](std::string_view key) -> const Json* {
        auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    };
    const Json* room = member("room");
    const Json* ping = member("ping");
    const Json* muted = member("muted");
    const Json* deafened = member("deafened");
    const Json* speakers = member("speakers");
    const Json* notice = member("notice");
    if (!room || !room->is_string() || !muted || !muted->is_boolean() || !deafened || !deafened->is_boolean() ||
        !speakers || !speakers->is_array())
        return std::nullopt;

    OverlayState state;
    state.room = room->get<std::string>();
    state.muted = muted->get<bool>();
    state.deafened = deafened->get<bool>();
    for (const auto& s : *speakers) {
        if (!s.is_string()) return std::nullopt;
        state.speakers.push_back(s.get<std::string>());
    }
    if (ping && !ping->is_null()) {
        // Only whole numbers written as such: 1.0, -1 and 2^32 are refused.
        if (!ping->is_number_integer() || (!ping->is_number_unsigned() && ping->get<int64_t>() < 0) ||
            ping->get<uint64_t>() > std::numeric_limits<uint32_t>::max())
            return std::nullopt;
        state.ping = uint32_t(ping->get<uint64_t>());
    }
    if (notice && !notice->is_null()) {
        if (!notice->is_string()) return std::nullopt;
        state.notice = notice->get<std::string>();
    }
    return state;
}

bool overlay_state_within_limits(const OverlayState& state) {
    if (!within_bytes(state.room, max_room_bytes)) return false;
    if (state.speakers.size() > max_speakers) return false;
    for (const auto& s : state.speakers)
        if (!within_bytes(s, max_speaker_bytes)) return false;
    return !state.notice || within_bytes(*state.notice, max_notice_bytes);
}

std::string write_overlay_state(const OverlayState& state) {
    std::string out = "{\"room\":" + json_string(state.room);
    out += ",\"ping\":" + (state.ping ? std::to_string(*state.ping) : std::string("null"));
    out += ",\"muted\":" + std::string(state.muted ? "true" : "false");
    out += ",\"deafened\":" + std::string(state.deafened ? "true" : "false");
    out += ",\"speakers\":[";
    for (size_t i = 0; i < state.speakers.size(); ++i) out += (i ? "," : "") + json_string(state.speakers[i]);
    out += "],\"notice\":" + (state.notice ? json_string(*state.notice) : std::string("null"));
    return out + "}";
}

platform::WindowSettings overlay_window_settings() {
    platform::WindowSettings settings;
    settings.label = std::string(overlay_label);
    settings.url = std::string(platform::asset_origin) + "/overlay.html";
    settings.title = "Brivane · Vocal";
    settings.inner_size = {360, 340};
    settings.min_inner_size = platform::Size{280, 220};
    settings.position = platform::Position{20, 40};
    settings.visible = true;
    settings.resizable = true;
    settings.decorations = true;
    settings.always_on_top = true;
    settings.skip_taskbar = false;
    // Showing the call state must not take the keys from the game.
    settings.focus = false;
    // Kept open for hours beside a game: no web process of its own. The
    // page's only grants act on the main page, which that process already
    // holds. A few lines of text need no accelerated compositing.
    settings.share_process_with = std::string(main_label);
    settings.accelerated = false;
    return settings;
}

bool is_call_window_caller(std::string_view label, std::string_view document_url) {
    if (label != overlay_label) return false;
    // Our pages are served under our asset scheme only. A host named like
    // ours under another scheme is whatever local server answers there.
    auto url = parse_url(document_url);
    return url && url->scheme == platform::asset_scheme;
}

bool is_call_window_action(std::string_view action) {
    return action == "mute" || action == "deafen" || action == "hangup" || action == "open";
}

std::string call_window_action_script(std::string_view action) {
    return page_event_script(call_window_action_event, Json{{"action", std::string(action)}});
}

void add_overlay_commands(CommandTable& table) {
    table.emplace("desktop_overlay_state", desktop_overlay_state);
    table.emplace("desktop_overlay", desktop_overlay);
    table.emplace("desktop_overlay_action", desktop_overlay_action);
}

}  // namespace brivane::app
