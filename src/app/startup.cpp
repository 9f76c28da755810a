#include "app/startup.h"

#include <memory>

#include "app/commands.h"
#include "app/manifest.h"
#include "app/navigation.h"
#include "app/preferences.h"
#include "app/shortcuts.h"
#include "app/state.h"
#include "app/vr_overlay.h"
#include "platform/assets.h"
#include "brivane/build_settings.h"

extern const brivane::platform::AssetBundle shell_assets;
extern const brivane::platform::AssetBundle icon_assets;

namespace brivane::app {

std::string marker_script() {
    const std::string host(settings::service_host);
    return "if(window===window.top && ['https://" + host + "','https://www." + host +
           "'].includes(location.origin)){"
           "Object.defineProperty(window,'__BRIVANE_NATIVE__',{value:Object.freeze({protocol:1}),writable:false});"
           "}";
}

platform::WindowSettings main_window_settings(platform::App& app) {
    platform::WindowSettings params;
    params.label = std::string(main_label);
    params.url = "https://" + std::string(settings::service_host) + "/";
    params.title = "Brivane";
    params.inner_size = {1200, 800};
    params.min_inner_size = platform::Size{380, 550};
    params.main_frame_scripts = {marker_script()};
    params.navigation_filter = main_navigation_filter;
    params.new_window_handler = [&app](const platform::NewWindowRequest& request) {
        return main_new_window_handler(app, request);
    };
    return params;
}

Result<void> setup(platform::App& app) {
    Preferences loaded = load_preferences(app);
    app.manage(std::make_shared<NativeState>(loaded));
    // A failure leaves every shortcut off until the page configures them.
    (void)apply_shortcuts(app, loaded);
    auto main = app.open_window(main_window_settings(app));
    if (!main) return std::move(main).take_error();
    return {};
}

Task<void> bring_main_window_forward(platform::App& app) {
    auto main = app.get_window(main_label);
    if (!main) co_return;
    (void)co_await main->show();
    (void)co_await main->focus();
}

void on_second_instance(platform::App& app, std::vector<std::string>, std::string) {
    asio::co_spawn(app.runtime().executor(), bring_main_window_forward(app), asio::detached);
}

void on_window_event(platform::App& app, platform::Window& window, platform::WindowEvent event) {
    // However the main window goes away (the user, the window manager, the
    // page's own window.close()), the application ends as when it is closed.
    const bool going = event == platform::WindowEvent::CloseRequested || event == platform::WindowEvent::Destroyed;
    if (window.label() != main_label || !going) return;
    // The wrist panel first; a start still waiting for the runtime does
    // not hold the close up.
    if (auto state = app.state<NativeState>()) stop_vr_overlay_on_close(*state);
    app.exit(0);
}

platform::AppConfig make_app_config(std::vector<std::string> args, std::string cwd) {
    using platform::ServiceKind;
    platform::AppConfig config;
    config.manifest = &app_manifest();
    config.assets = {shell_assets};
    config.services = {ServiceKind::Notifications, ServiceKind::SingleInstance, ServiceKind::GlobalShortcuts,
                       ServiceKind::Opener};
    config.commands = find_command;
    config.setup = setup;
    config.on_window_event = on_window_event;
    config.on_second_instance = on_second_instance;
    if (auto icon = platform::AssetServer({icon_assets}).serve("/128x128.png")) config.window_icon_png = icon->body;
    config.args = std::move(args);
    config.cwd = std::move(cwd);
    config.trusted_certificate = std::string(settings::dev_certificate);
    if (!config.trusted_certificate.empty()) {
        const std::string host(settings::service_host);
        // The service's own hosts, and one more origin under it that tests
        // use as a foreign site.
        config.trusted_certificate_hosts = {host, "www." + host, "other." + host};
        for (int i = 2; i < 5; ++i) config.trusted_certificate_hosts.emplace_back(settings::allowed_hosts[i]);
    }
    return config;
}

}  // namespace brivane::app
