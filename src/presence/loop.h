// The presence loop: once paired, every cycle asks the service what may be
// reported, scans, and reports, until its generation is left behind or the
// service rejects the token. It needs no window and holds no lock across a
// wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/runtime.h"
#include "platform/process_lister.h"

namespace brivane::presence {

struct LoopTimings {
    std::chrono::milliseconds wait;   // after each cycle, before the next
    std::chrono::milliseconds limit;  // one request: connection, sending, the whole answer
};
inline constexpr LoopTimings shipped_loop_timings{std::chrono::seconds(15), std::chrono::seconds(8)};

// The timings a new loop takes: the shipped ones unless a test shortened them.
LoopTimings loop_timings();
void set_loop_timings_for_tests(LoopTimings timings);

// The two preferences the scan obeys, read afresh every cycle.
struct ScanSwitches {
    bool presence = false;
    bool vr_detection = false;
};

struct LoopContext {
    std::shared_ptr<const std::atomic<std::uint64_t>> generation_counter;
    std::uint64_t generation = 0;  // the loop runs while the counter holds it
    std::string token;
    std::string origin;  // scheme://host[:port] of the service
    std::function<ScanSwitches()> switches;
    std::shared_ptr<const platform::ProcessLister> processes;
};

// Starts one loop on the runtime and returns at once; its first request
// follows immediately. Its requests run on the runtime's reactor, its scans
// on the blocking pool.
void start_presence_loop(Runtime& runtime, LoopContext context);

}  // namespace brivane::presence
