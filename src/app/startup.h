// Process start and end: the application's services, its setup routine, the
// main window and the handlers that tie the process to it.
#pragma once

#include <string>
#include <vector>

#include "platform/app_config.h"

namespace brivane::app {

// The page marker, byte for byte.
std::string marker_script();
platform::WindowSettings main_window_settings(platform::App& app);

Result<void> setup(platform::App& app);
// Shows the main window, then gives it the focus; does not wait for either.
void on_second_instance(platform::App& app, std::vector<std::string> args, std::string cwd);
Task<void> bring_main_window_forward(platform::App& app);
void on_window_event(platform::App& app, platform::Window& window, platform::WindowEvent event);

platform::AppConfig make_app_config(std::vector<std::string> args, std::string cwd);

}  // namespace brivane::app
