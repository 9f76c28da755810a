// The global-shortcut service: system-wide key combinations that report their
// presses and releases while another application has the keyboard focus.
//
// Threads: register_shortcut and unregister_all may be called from any
// thread and return once the work is done (the X11 service does it on the
// shell's main thread, the portal one on the calling thread). Handlers are
// called on the main thread, one call per key transition, never while the
// service holds a lock.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "common/result.h"
#include "platform/shortcuts/accelerator.h"

namespace brivane::platform {

namespace shortcut_errors {
inline constexpr std::string_view unknown = "Raccourci clavier non reconnu.";
inline constexpr std::string_view unavailable = "Raccourcis indisponibles";
inline constexpr std::string_view taken = "Ce raccourci est déjà utilisé par une autre application.";
}  // namespace shortcut_errors

enum class KeyState { Pressed, Released };
using ShortcutHandler = std::function<void(KeyState)>;

class ShortcutService {
public:
    virtual ~ShortcutService() = default;

    Result<Accelerator> parse(std::string_view text) const { return parse_accelerator(text); }

    // Fails with shortcut_errors::taken when another application or this one
    // already holds the combination, with shortcut_errors::unavailable when
    // the system offers no global shortcuts (no X11 display).
    virtual Result<void> register_shortcut(const Accelerator& combination, ShortcutHandler handler) = 0;
    // Releases every combination registered through this service. A press
    // still held is ended first: its handler learns the release.
    virtual Result<void> unregister_all() = 0;
};

// The X11 service, on a connection of its own to the display (the DISPLAY
// variable when display_name is null). run_on_main runs a function on the
// shell's main thread and waits for it. Without a display the service still
// exists and every registration fails with shortcut_errors::unavailable.
//
// Its X11 connection is watched from the default GLib main context, so key
// events are read and handlers called on the thread that runs that context:
// the main thread. Destroy it on the main thread, or once the loop has ended.
std::unique_ptr<ShortcutService> make_x11_shortcut_service(std::function<void(std::function<void()>)> run_on_main,
                                                           const char* display_name = nullptr);

// True when an X11 display opens (the DISPLAY variable's when name is null).
bool x11_display_opens(const char* display_name = nullptr);

// The desktop portal's GlobalShortcuts service, on a connection of its own to
// the bus at bus_address (the session bus when null); null when the portal
// does not answer or offers no global shortcuts. Registrations run on the
// calling thread and may wait for the user to confirm them in a dialog of
// the desktop's. Handlers are called from the default GLib main context: the
// main thread. run_on_main serves releases owed when unregistering.
std::unique_ptr<ShortcutService> make_portal_shortcut_service(std::function<void(std::function<void()>)> run_on_main,
                                                              const char* bus_address = nullptr);

// The service for this session, chosen once at start-up: X11 key grabs when
// an X11 display opens (XWayland included); else the portal when it answers;
// else the X11 service without a display, whose registrations all fail.
std::unique_ptr<ShortcutService> make_shortcut_service(std::function<void(std::function<void()>)> run_on_main);

}  // namespace brivane::platform
