// desktop_presence: the page pairs the companion with the user's presence
// token (a new loop), or unpairs it (null).
#include "app/commands.h"
#include "app/preferences.h"
#include "app/state.h"
#include "common/texts.h"
#include "presence/loop.h"
#include "presence/token.h"

namespace brivane::app {
namespace {

Task<CommandResult> desktop_presence(Invocation& inv) {
    auto state = inv.app.state<NativeState>();
    auto token = platform::arg<std::optional<std::string>>(inv, "token");
    if (!token) co_return std::move(token).take_error();
    if (auto ok = check_caller(inv); !ok) co_return std::move(ok).take_error();
    if (!state) co_return error(std::string(texts::preferences_unavailable));

    auto& generation = *state->presence_generation;
    if (!*token) {
        generation.fetch_add(1);
        co_return Json(nullptr);
    }
    if (!presence::is_presence_token(**token)) co_return error(std::string(texts::presence_token_invalid));
    // From here on a running loop stops at its next check, whatever follows.
    const std::uint64_t before = generation.fetch_add(1);

    auto preferences = current_preferences(*state);
    if (!preferences) co_return std::move(preferences).take_error();
    if (!preferences->presence) co_return error(std::string(texts::presence_switched_off));
    // The document that made the call, as judged when it arrived.
    auto origin = caller_origin(inv);
    if (!origin) co_return error(std::string(texts::presence_origin_invalid));

    presence::LoopContext context;
    context.generation_counter = state->presence_generation;
    context.generation = before + 1;
    context.token = std::move(**token);
    context.origin = std::move(*origin);
    context.switches = [state] {
        auto current = current_preferences(*state);
        const Preferences p = current ? *current : Preferences{};
        return presence::ScanSwitches{p.presence, p.vr_detection};
    };
    context.processes = inv.app.processes();
    presence::start_presence_loop(inv.app.runtime(), std::move(context));
    co_return Json(nullptr);
}

}  // namespace

void add_presence_commands(CommandTable& table) { table.emplace("desktop_presence", desktop_presence); }

}  // namespace brivane::app
