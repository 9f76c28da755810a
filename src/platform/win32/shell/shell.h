// The Win32 + WebView2 shell.
#pragma once

#include "common/result.h"
#include "platform/app_config.h"

namespace brivane::platform::win32 {

// Builds the application, runs its message loop on the calling thread and
// gives the exit status. Fails when the application cannot be built (no
// WebView2 loader beside the program, no WebView2 runtime, a service that
// cannot start) or its setup fails; a launch that handed over to the running
// instance gives 0.
Result<int> run(AppConfig config);

// Runs the application and ends the process with its status; a failure is
// told in a message box first, and ends it with status 1.
[[noreturn]] void run_and_exit(AppConfig config);

}  // namespace brivane::platform::win32
