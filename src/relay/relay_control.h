// Relay control: the relay task that keeps a run alive with a heartbeat every
// ten seconds and starts, keeps or replaces the TURN server as each renewal
// says, and the stop that ends a run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/guarded.h"
#include "common/runtime.h"
#include "common/async_mutex.h"
#include "relay/lease.h"
#include "relay/policy.h"
#include "relay/relay_server.h"

namespace brivane::relay {

inline constexpr std::chrono::milliseconds heartbeat_interval{10000};

// The handle of a relay task. Dropping it leaves the task running.
class RelayTask {
public:
    struct Control;
    explicit RelayTask(std::shared_ptr<Control> control) : control_(std::move(control)) {}
    // The task ends at its next wait, or before its next heartbeat.
    void abort();

private:
    std::shared_ptr<Control> control_;
};

using ServerSlot = AsyncGuarded<std::optional<RelayServerPtr>>;
using StatsSlot = Guarded<std::optional<RelayPolicyPtr>>;
using TaskSlot = AsyncGuarded<std::optional<RelayTask>>;

// The shared handles a relay task keeps its own copies of.
struct RelayHandles {
    std::shared_ptr<std::atomic<uint64_t>> generation;
    std::shared_ptr<ServerSlot> server;
    std::shared_ptr<Guarded<std::string>> status;
    std::shared_ptr<StatsSlot> stats;
};

// Fixed for one run.
struct RunSettings {
    Claims start;  // the start lease's claims; its userId, nodeId and exp bind the renewals
    std::string origin;
    std::string token;  // the start lease, the heartbeat's bearer token
    RenewalSettings relay;  // instance id, address text and parsed, port, limit
    LeaseKeyPtr key;
    std::shared_ptr<http::Client> client;
    uint64_t generation = 0;  // relay_generation when the run started
    std::chrono::milliseconds interval = heartbeat_interval;
};

// Where a run's work goes: the task and its heartbeats on the executor (the
// TURN server runs on threads of its own).
struct RelayRuntime {
    asio::any_io_executor executor;
};

// Starts the relay task for a run. Its first heartbeat leaves at once.
RelayTask run_relay(const RelayRuntime& runtime, RunSettings settings, RelayHandles handles);

// Ends whatever runs: moves the generation, aborts the task, closes the
// server, expires its policy and sets the state "stopped".
Task<void> stop_relay(const RelayHandles& handles, TaskSlot& task);

// The heartbeat wait of runs started from now on; tests shorten it.
std::chrono::milliseconds current_heartbeat_interval();
void set_heartbeat_interval_for_tests(std::chrono::milliseconds interval);

}  // namespace brivane::relay
