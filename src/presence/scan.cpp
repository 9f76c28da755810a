#include "presence/scan.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "presence/catalogue.h"
#include "presence/game_log.h"
#include "presence/names.h"

namespace brivane::presence {
namespace {

struct Running {
    std::string name;  // comparable form
    std::uint64_t start_seconds = 0;
};

bool any_named(const std::vector<Running>& processes, std::initializer_list<std::string_view> names) {
    return std::any_of(processes.begin(), processes.end(), [&](const Running& p) {
        return std::find(names.begin(), names.end(), p.name) != names.end();
    });
}

}  // namespace

std::uint64_t start_millis(std::uint64_t seconds) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    return seconds > max / 1000 ? max : seconds * 1000;
}

ScanResult scan_activity(const platform::ProcessLister& lister, bool activities_on, bool vr_on,
                         const AllowSet& allowed) {
    std::vector<Running> processes;
    for (auto& p : lister.snapshot()) processes.push_back({comparable_name(p.name), p.start_seconds});

    ScanResult result;
    if (vr_on) {
        result.steamvr = any_named(processes, {"vrserver.exe", "vrserver"});
        result.virtual_desktop = any_named(processes, {"virtualdesktop.streamer.exe", "virtualdesktop.streamer"});
        result.alvr = any_named(processes, {"alvr_server.exe", "alvr_dashboard.exe", "alvr_server"});
        result.vr = result.steamvr || result.virtual_desktop || result.alvr;
    }

    auto catalogue = read_catalogue(catalogue_text());
    if (!activities_on) return result;

    for (const auto& entry : catalogue) {
        if (!allowed.contains(entry.id)) continue;
        std::optional<std::uint64_t> earliest;
        for (const auto& p : processes) {
            if (std::find(entry.processes.begin(), entry.processes.end(), p.name) == entry.processes.end()) continue;
            if (!earliest || p.start_seconds < *earliest) earliest = p.start_seconds;
        }
        if (!earliest) continue;
        result.detected.push_back(entry.id);
        if (result.activity) continue;
        result.activity = Json{{"app", entry.id}, {"start", start_millis(*earliest)}};
        if (entry.id == "roblox") {
            if (auto info = read_game_log())
                for (auto& [key, value] : info->items()) (*result.activity)[key] = value;
        }
    }
    return result;
}

std::string scan_result_json_text(const ScanResult& r) {
    auto flag = [](bool b) { return b ? "true" : "false"; };
    std::string out = "{\"detected\":";
    out += to_json_text(Json(r.detected));
    out += ",\"activity\":";
    out += r.activity ? to_json_text(*r.activity) : "null";
    out += ",\"vr\":";
    out += flag(r.vr);
    out += ",\"steamvr\":";
    out += flag(r.steamvr);
    out += ",\"virtualDesktop\":";
    out += flag(r.virtual_desktop);
    out += ",\"alvr\":";
    out += flag(r.alvr);
    out += '}';
    return out;
}

Task<Result<std::string>> run_desktop_scan(asio::thread_pool& pool,
                                           std::shared_ptr<const platform::ProcessLister> lister, bool presence,
                                           bool vr_detection) {
    if (!lister) co_return error(kScanUnavailable);
    // run_blocking, built by g++ 12, destroys the function object it is
    // given once too often, so the job carries only a pointer to this frame,
    // which outlives it: the frame waits for the job, and the runtime joins
    // the blocking pool before it destroys suspended coroutines.
    const platform::ProcessLister* source = lister.get();
    auto scan = [source, presence, vr_detection] { return scan_activity(*source, presence, vr_detection, AllowSet{}); };
    auto task = run_blocking(pool, scan);
    std::optional<ScanResult> result;
    try {
        result = co_await std::move(task);
    } catch (...) {
    }
    if (!result) co_return error(kScanUnavailable);
    co_return scan_result_json_text(*result);
}

}  // namespace brivane::presence
