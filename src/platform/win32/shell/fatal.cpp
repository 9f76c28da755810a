#include "platform/win32/shell/fatal.h"

#include <windows.h>

#include "platform/win32/shell/shell.h"
#include "platform/win32/wide.h"

namespace brivane::platform::win32 {

std::wstring fatal_text(std::string_view description) {
    return wide(std::string(fatal_heading) + ": " + std::string(description));
}

void show_fatal_error(std::string_view description) {
    MessageBoxW(nullptr, fatal_text(description).c_str(), fatal_caption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void run_and_exit(AppConfig config) {
    auto status = run(std::move(config));
    if (!status) {
        show_fatal_error(status.error());
        ExitProcess(1);
    }
    // Background work ends with the process; nothing is written at exit.
    ExitProcess(UINT(*status));
}

}  // namespace brivane::platform::win32
