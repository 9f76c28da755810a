// The desktop portal's GlobalShortcuts interface as plain blocking calls on a
// bus connection of our own. A call that answers through a Request object
// waits for its Response on a private main context, so nothing else runs
// meanwhile; the signals of the shortcuts themselves are the service's.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/shortcuts/accelerator.h"

namespace brivane::platform {

namespace portal {
inline constexpr const char* name = "org.freedesktop.portal.Desktop";
inline constexpr const char* path = "/org/freedesktop/portal/desktop";
inline constexpr const char* shortcuts_iface = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr const char* session_iface = "org.freedesktop.portal.Session";
}  // namespace portal

struct PortalShortcut {
    std::string id;
    Accelerator combination;
};

// The freedesktop trigger syntax for shortcuts: modifiers, then the keysym
// name of the key ("CTRL+SHIFT+space").
std::string trigger_of(const Accelerator& a);

class PortalBus {
public:
    // Null when the bus cannot be reached or the portal offers no global
    // shortcuts. The session bus when bus_address is null.
    static std::unique_ptr<PortalBus> connect(const char* bus_address);

    explicit PortalBus(GDBusConnection* bus) : bus_(bus) {}
    ~PortalBus() { g_object_unref(bus_); }
    PortalBus(const PortalBus&) = delete;
    PortalBus& operator=(const PortalBus&) = delete;

    GDBusConnection* connection() const { return bus_; }
    // The unique name that owns the portal's name now; signals from anyone
    // else are not the portal's.
    std::string owner();
    // A new session's object path, or empty.
    std::string create_session();
    // True when the portal bound every shortcut; may wait on the user, in a
    // dialog of the desktop's.
    bool bind(const std::string& session, const std::vector<PortalShortcut>& shortcuts);
    void close(const std::string& session);

private:
    GDBusConnection* bus_;
};

}  // namespace brivane::platform
