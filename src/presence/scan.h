// One look at what runs on the computer: the catalogue's activities among
// the running processes, the primary one, and which VR runtime is up.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/runtime.h"
#include "platform/process_lister.h"

namespace brivane::presence {

// Activity ids that may be matched, compared exactly.
using AllowSet = std::set<std::string, std::less<>>;

struct ScanResult {
    std::vector<std::string> detected;  // in catalogue order
    // {"app", "start"} (milliseconds), and for roblox possibly the four keys
    // of the game log.
    std::optional<Json> activity;
    bool vr = false;
    bool steamvr = false;
    bool virtual_desktop = false;
    bool alvr = false;
};

// Takes a fresh snapshot and reads the catalogue again. Blocks: run it on the
// blocking pool.
ScanResult scan_activity(const platform::ProcessLister& lister, bool activities_on, bool vr_on,
                         const AllowSet& allowed);

// Compact JSON with the keys detected, activity, vr, steamvr, virtualDesktop,
// alvr in that order (the activity's own keys in byte order).
std::string scan_result_json_text(const ScanResult& result);

// Seconds to milliseconds, saturating at the largest 64-bit value.
std::uint64_t start_millis(std::uint64_t seconds);

inline constexpr const char* kScanUnavailable = "Détection indisponible";

// The page's scan: VR runtimes only (no activity is allowed), run on the
// blocking pool. Gives the result's JSON text, or kScanUnavailable when the
// blocking task fails or is cancelled.
Task<Result<std::string>> run_desktop_scan(asio::thread_pool& pool,
                                           std::shared_ptr<const platform::ProcessLister> lister, bool presence,
                                           bool vr_detection);

}  // namespace brivane::presence
