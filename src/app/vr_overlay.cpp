// desktop_vr_overlay: the page turns the wrist panel on or off and picks
// the hand it is worn on.
#include "app/vr_overlay.h"

#include "app/commands.h"
#include "common/texts.h"
#include "vr/worker.h"

namespace brivane::app {

Result<void> set_vr_overlay(NativeState& state, bool enabled, std::string_view hand) {
    return vr::set_vr_overlay(state.vr_worker, state.call_state, enabled, hand);
}

void stop_vr_overlay_on_close(NativeState& state) { vr::stop_vr_overlay_for_exit(state.vr_worker); }

namespace {

Task<CommandResult> desktop_vr_overlay(Invocation& inv) {
    auto state = inv.app.state<NativeState>();
    auto enabled = platform::arg<bool>(inv, "enabled");
    if (!enabled) co_return std::move(enabled).take_error();
    auto hand = platform::arg<std::string>(inv, "hand");
    if (!hand) co_return std::move(hand).take_error();
    if (auto ok = check_caller(inv); !ok) co_return std::move(ok).take_error();
    if (!state) co_return error(std::string(texts::vr_slot_busy));
    // A start waits up to ten seconds for the runtime: not on the
    // runtime's own workers.
    auto work = [state, on = *enabled, wanted = std::move(*hand)] { return set_vr_overlay(*state, on, wanted); };
    auto done = co_await run_blocking(inv.app.runtime().blocking_pool(), std::move(work));
    if (!done) co_return std::move(done).take_error();
    co_return Json(nullptr);
}

}  // namespace

void add_vr_commands(CommandTable& table) { table.emplace("desktop_vr_overlay", desktop_vr_overlay); }

}  // namespace brivane::app
