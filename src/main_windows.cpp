// Process entry on Windows: builds the application on the Win32 shell and
// runs it.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.h"
#include "platform/win32/shell/shell.h"
#include "platform/win32/wide.h"

int wmain(int argc, wchar_t** argv) {
    using namespace brivane::platform::win32;
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(utf8(argv[i]));
    std::error_code ec;
    std::string cwd = utf8(std::filesystem::current_path(ec).wstring());
    run_and_exit(brivane::app::make_app_config(std::move(args), std::move(cwd)));
}
