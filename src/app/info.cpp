/*
 * Tells the main page which bridge protocol, version, platform, architecture and capabilities this
 * program has, once the caller guard passes; the platform and architecture names are chosen at
 * compile time.
 */
#include "app/commands.h"

namespace brivane::app {
namespace {

#if defined(_WIN32)
constexpr const char* platform_name = "windows";
#else
constexpr const char* platform_name = "linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr const char* arch_name = "x86_64";
#elif defined(__aarch64__)
constexpr const char* arch_name = "aarch64";
#else
#error "unsupported architecture"
#endif

Task<CommandResult> desktop_info(Invocation& inv) {
    if (auto ok = check_caller(inv); !ok) co_return std::move(ok).take_error();
    // Fixed values, nothing is probed: vr reads true even on a machine with no headset.
    Json caps = {{"processes", true}, {"globalShortcuts", true}, {"overlay", true},
                 {"vr", true},        {"relay", true},           {"notifications", true}};
    co_return Json{{"protocol", bridge_protocol},
                   {"version", "0.1.1"},
                   {"platform", platform_name},
                   {"arch", arch_name},
                   {"capabilities", caps}};
}

}  // namespace

void add_info_commands(CommandTable& table) { table.emplace("desktop_info", desktop_info); }

}  // namespace brivane::app
