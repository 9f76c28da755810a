/*
 * Picks the backend; run_on_main is copied into the portal attempt because a null result leaves
 * the X11 fallback needing it.
 */
#include "platform/shortcuts/shortcut_service.h"

namespace brivane::platform {

std::unique_ptr<ShortcutService> make_shortcut_service(std::function<void(std::function<void()>)> run_on_main) {
    if (!x11_display_opens())
        if (auto portal = make_portal_shortcut_service(run_on_main)) return portal;
    return make_x11_shortcut_service(std::move(run_on_main));
}

}  // namespace brivane::platform
