// The process-wide state handed to commands and background work. Every field
// carries its own lock; nobody holds two at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/preferences.h"
#include "common/guarded.h"
#include "common/overlay_state.h"
#include "vr/worker.h"
#include "relay/relay_control.h"

namespace brivane::app {

struct NativeState {
    explicit NativeState(Preferences loaded) : preferences(std::move(loaded)) {}

    Guarded<Preferences> preferences;
    // Moves whenever presence reporting must stop.
    std::shared_ptr<std::atomic<uint64_t>> presence_generation = std::make_shared<std::atomic<uint64_t>>(0);
    // The last call state the page pushed; the wrist panel holds a second
    // reference and only reads it.
    std::shared_ptr<Guarded<std::optional<OverlayState>>> call_state =
        std::make_shared<Guarded<std::optional<OverlayState>>>();
    // The wrist panel's worker while one runs; its lock is held through a
    // whole start.
    vr::VrWorkerSlot vr_worker;
    // The relay node. A run's task holds its own copies of the generation,
    // server, status and stats handles; relay_lock keeps starts and stops
    // from overlapping.
    std::shared_ptr<std::atomic<uint64_t>> relay_generation = std::make_shared<std::atomic<uint64_t>>(0);
    std::shared_ptr<relay::ServerSlot> relay_server = std::make_shared<relay::ServerSlot>();
    std::shared_ptr<Guarded<std::string>> relay_status = std::make_shared<Guarded<std::string>>();
    std::shared_ptr<relay::StatsSlot> relay_stats = std::make_shared<relay::StatsSlot>();
    AsyncMutex relay_lock;
    Guarded<std::optional<std::string>> relay_instance_id;
    std::shared_ptr<relay::TaskSlot> relay_task = std::make_shared<relay::TaskSlot>();
};

}  // namespace brivane::app
