// A small program on the GTK shell alone, for end-to-end tests of the shell:
// one window labelled "test" on the address given, with the test pages
// embedded, and two commands: "report" prints its arguments on a line of
// stdout, "emit" raises a shell event in the window.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/app_config.h"
#include "platform/gtk/gtk_shell.h"

// Builds an AppConfig from an embedded manifest, two asset bundles and a command lookup, then
// hands it to gtk::run, which opens the window through the setup callback. A page calls "report"
// to get data out to the test through stdout, and "emit" to have an event sent back to its own
// window. Closing the window ends the program.
extern const brivane::platform::AssetBundle test_assets;
extern const brivane::platform::AssetBundle call_window_assets;

using namespace brivane;
using namespace brivane::platform;

namespace {

// A command's name has to agree in three places: the commands list, its allow- permission in the
// capability, and the lookup in main. The capability covers only the label "test", which setup
// gives the window.
constexpr const char* manifest_text = R"({
  "identity": {"productName": "shell-harness", "version": "0", "identifier": "lol.brivane.shellharness",
               "packageName": "h", "description": "h", "icons": []},
  "commands": ["report", "emit"],
  "shellPermissions": ["allow-shell-listen", "allow-shell-unlisten"],
  "capabilities": [{"identifier": "t", "windows": ["test"], "local": true, "remote": [],
                    "permissions": ["allow-report", "allow-emit", "allow-shell-listen", "allow-shell-unlisten"]}]
})";

Task<CommandResult> report(Invocation& inv) {
    std::printf("%s\n", to_json_text(inv.args).c_str());
    // Stdout is usually fully buffered on a pipe, so without the flush a waiting test would not
    // see the line in time.
    std::fflush(stdout);
    co_return Json(nullptr);
}

Task<CommandResult> emit(Invocation& inv) {
    // A missing event name becomes an empty string and a missing payload becomes null.
    inv.app.emit_to("test", inv.args.value("event", ""), inv.args.value("payload", Json()));
    co_return Json(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // Static because the config keeps only a pointer to it.
    static const auto manifest = parse_manifest(manifest_text);
    if (!manifest) return 2;
    AppConfig config;
    config.manifest = &*manifest;
    config.assets = {test_assets, call_window_assets};
    config.commands = [](std::string_view name) -> std::optional<CommandBody> {
        if (name == "report") return CommandBody(report);
        if (name == "emit") return CommandBody(emit);
        return std::nullopt;
    };
    const std::string url = argv[1];
    // The certificate file and the host it is trusted for come as a pair; a file given alone is
    // ignored.
    if (argc >= 4) {
        std::ifstream in(argv[2]);
        std::stringstream pem;
        pem << in.rdbuf();
        config.trusted_certificate = pem.str();
        config.trusted_certificate_hosts = {argv[3]};
    }
    // The address is captured by value, so the callback does not depend on a local of main.
    config.setup = [url](App& app) -> Result<void> {
        WindowSettings params;
        params.label = "test";
        params.url = url;
        params.title = "shell-harness";
        auto w = app.open_window(params);
        if (!w) return std::move(w).take_error();
        return {};
    };
    config.on_window_event = [](App& app, Window&, WindowEvent e) {
        if (e == WindowEvent::CloseRequested) app.exit(0);
    };
    auto status = gtk::run(std::move(config));
    // _exit does not flush stdio or run static destructors, so pending output has to be written
    // first.
    std::fflush(stdout);
    _exit(status ? *status : 1);
}
