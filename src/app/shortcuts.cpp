#include "app/shortcuts.h"

#include <optional>

#include "app/commands.h"
#include "common/texts.h"
#include "platform/shortcuts/shortcut_service.h"

namespace brivane::app {

Result<void> apply_shortcuts(platform::App& app, const Preferences& preferences) {
    platform::ShortcutService* service = app.shortcuts();
    std::array<std::optional<platform::Accelerator>, 3> parsed;
    const std::array<const std::string*, 3> written = {&preferences.ptt, &preferences.mute, &preferences.deafen};
    for (size_t i = 0; i < written.size(); ++i) {
        auto a = platform::parse_accelerator(*written[i]);
        if (!a) return error(std::string(texts::shortcut_unknown));
        parsed[i] = std::move(*a);
    }

    // Without a service nothing is registered, so there is nothing to undo,
    // and nothing can be registered either.
    if (service && !service->unregister_all()) return error(std::string(texts::shortcuts_unavailable));
    if (!preferences.shortcuts) return {};

    for (size_t i = 0; i < parsed.size(); ++i) {
        auto handler = [&app, i](platform::KeyState state) { on_shortcut(app, i, state == platform::KeyState::Pressed); };
        if (!service || !service->register_shortcut(*parsed[i], handler)) {
            if (service) (void)service->unregister_all();
            return error(std::string(texts::shortcut_taken));
        }
    }
    return {};
}

void on_shortcut(platform::App& app, size_t action, bool pressed) {
    if (action >= shortcut_actions.size()) return;
    if (action != 0 && !pressed) return;
    dispatch_page_event(app, shortcut_event, Json{{"action", shortcut_actions[action]}, {"pressed", pressed}});
}

}  // namespace brivane::app
