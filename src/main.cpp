// Process entry: builds the application and runs it.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.h"
#include "platform/gtk/gtk_shell.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();

    auto status = brivane::platform::gtk::run(brivane::app::make_app_config(std::move(args), std::move(cwd)));
    std::fflush(stdout);
    if (!status) {
        std::fprintf(stderr, "Brivane could not start: %s\n", status.error().c_str());
        std::fflush(stderr);
        _exit(1);
    }
    // Background work ends with the process; nothing is written at exit.
    _exit(*status);
}
