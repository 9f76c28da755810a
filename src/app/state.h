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
    std::shared_ptr<std::atomic<uint64_t>> relay_generation = std::make_shared<std::atomic<uint64_t>>(0);
    std::shared_ptr<Guarded<std::string>> relay_status = std::make_shared<Guarded<std::string>>();
    Guarded<std::optional<std::string>> relay_instance_id;
};

}  // namespace brivane::app
