// Everything a shell needs to build and run the application.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/assets.h"
#include "platform/bridge.h"
#include "platform/manifest.h"
#include "platform/shell.h"

namespace brivane::platform {

// The services a shell offers, initialised in the order the program lists
// them while the application is built.
enum class ServiceKind { Notifications, SingleInstance, GlobalShortcuts, Opener };

struct AppConfig {
    const Manifest* manifest = nullptr;
    std::vector<AssetBundle> assets;
    std::vector<ServiceKind> services;
    CommandLookup commands;
    // Runs once on the main thread when the event loop is ready.
    std::function<Result<void>(App&)> setup;
    // Called on the main thread for every event of every window.
    std::function<void(App&, Window&, WindowEvent)> on_window_event;
    // Called in the running instance when the application is launched again.
    std::function<void(App&, std::vector<std::string> args, std::string cwd)> on_second_instance;
    std::vector<std::string> args;
    std::string cwd;
    // PNG bytes of the default icon of every window.
    std::string window_icon_png;
    // A certificate (PEM) that web views trust for these hosts; test and
    // demo builds only.
    std::string trusted_certificate;
    std::vector<std::string> trusted_certificate_hosts;
};

}  // namespace brivane::platform
