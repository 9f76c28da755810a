// The wrist panel as the program drives it: the page's command and the
// main window's close.
#pragma once

#include <string_view>

#include "app/state.h"
#include "common/result.h"

namespace brivane::app {

// On, off or to the other hand; fails with the user's French sentence.
Result<void> set_vr_overlay(NativeState& state, bool enabled, std::string_view hand);
// Stops the panel for the application's end without holding the close up
// for long: a start still waiting for the runtime gives up at once.
void stop_vr_overlay_on_close(NativeState& state);

}  // namespace brivane::app
