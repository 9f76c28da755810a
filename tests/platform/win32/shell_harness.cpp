// A small program on the Win32 shell alone, for the tests of the shell run
// as a process of its own: one window labelled "main" on the address given
// (an embedded page of its own by default), and one command, "report",
// that answers its arguments.
#include <windows.h>

#include <string>

#include "platform/app_config.h"
#include "platform/win32/shell/shell.h"
#include "platform/win32/wide.h"

using namespace brivane;
using namespace brivane::platform;

namespace {

constexpr const char* manifest_text = R"({
  "identity": {"productName": "shell-harness", "version": "0", "identifier": "lol.brivane.winshellharness",
               "packageName": "h", "description": "h", "icons": []},
  "commands": ["report"],
  "shellPermissions": ["allow-shell-listen", "allow-shell-unlisten"],
  "capabilities": [{"identifier": "t", "windows": ["main"], "local": true, "remote": [],
                    "permissions": ["allow-report", "allow-shell-listen", "allow-shell-unlisten"]}]
})";

Task<CommandResult> report(Invocation& inv) { co_return inv.args; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    static const auto manifest = parse_manifest(manifest_text);
    if (!manifest) return 2;
    AppConfig config;
    config.manifest = &*manifest;
    config.commands = [](std::string_view name) -> std::optional<CommandBody> {
        if (name == "report") return CommandBody(report);
        return std::nullopt;
    };
    const std::string url = argc > 1 ? win32::utf8(argv[1]) : std::string(asset_origin) + "/index.html";
    config.setup = [url](App& app) -> Result<void> {
        WindowSettings params;
        params.label = "main";
        params.url = url;
        params.title = "shell-harness";
        auto w = app.open_window(params);
        if (!w) return std::move(w).take_error();
        return {};
    };
    config.on_window_event = [](App& app, Window&, WindowEvent e) {
        if (e == WindowEvent::CloseRequested) app.exit(0);
    };
    win32::run_and_exit(std::move(config));
}
