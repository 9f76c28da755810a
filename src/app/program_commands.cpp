// The commands of the whole program: every area's.
#include "app/commands.h"

namespace brivane::app {

const CommandTable& command_table() {
    static const CommandTable table = [] {
        CommandTable t;
        add_info_commands(t);
        add_preferences_commands(t);
        add_scan_commands(t);
        add_presence_commands(t);
        add_vr_commands(t);
        add_relay_commands(t);
        add_overlay_commands(t);
        add_notification_commands(t);
        return t;
    }();
    return table;
}

std::optional<CommandBody> find_command(std::string_view name) { return find_in(command_table(), name); }

}  // namespace brivane::app
