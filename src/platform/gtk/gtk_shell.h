// The GTK 3 + WebKitGTK shell.
#pragma once

#include "common/result.h"
#include "platform/app_config.h"

namespace brivane::platform::gtk {

// Builds the application, runs its event loop and gives the exit status.
// Fails when the application cannot be built or its setup fails; a launch
// that handed over to the running instance gives 0.
Result<int> run(AppConfig config);

}  // namespace brivane::platform::gtk
