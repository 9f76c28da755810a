// desktop_scan: which VR runtime runs, as the page may ask at any time.
#include "app/commands.h"
#include "common/texts.h"
#include "app/preferences.h"
#include "app/state.h"
#include "presence/scan.h"

namespace brivane::app {
namespace {

Task<CommandResult> desktop_scan(Invocation& inv) {
    auto state = inv.app.state<NativeState>();
    if (auto ok = check_caller(inv); !ok) co_return std::move(ok).take_error();
    if (!state) co_return error(std::string(texts::preferences_unavailable));
    auto preferences = current_preferences(*state);
    if (!preferences) co_return std::move(preferences).take_error();
    auto scan = co_await presence::run_desktop_scan(inv.app.runtime().blocking_pool(), inv.app.processes(),
                                                    preferences->presence, preferences->vr_detection);
    if (!scan) co_return std::move(scan).take_error();
    co_return platform::JsonText{std::move(*scan)};
}

}  // namespace

void add_scan_commands(CommandTable& table) { table.emplace("desktop_scan", desktop_scan); }

}  // namespace brivane::app
