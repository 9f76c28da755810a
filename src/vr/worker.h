// The wrist panel's lifetime: the operation that turns it on, off or to the
// other hand, and the worker thread that alone talks to the VR runtime.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/guarded.h"
#include "common/overlay_state.h"
#include "common/result.h"

namespace brivane::vr {

using CallStateSlot = std::shared_ptr<Guarded<std::optional<OverlayState>>>;

inline constexpr const char* overlay_key = "lol.brivane.wrist";
inline constexpr const char* overlay_name = "Brivane \u00B7 Poignet";
inline constexpr float overlay_width_metres = 0.22f;
inline constexpr float overlay_alpha = 0.96f;
inline constexpr const char* worker_thread_name = "brivane-steamvr";

struct WorkerTimings {
    std::chrono::milliseconds start_wait{10000};
    std::chrono::milliseconds frame_wait{200};
};

namespace detail {
struct Channel;
struct Link;
}  // namespace detail

class VrWorkerSlot;

// Turns the panel on (or moves it to `hand`) or off; the error is the
// user's French sentence.
Result<void> set_vr_overlay(VrWorkerSlot& slot, CallStateSlot call_state, bool enabled, std::string_view hand,
                            WorkerTimings timings = {});

// For the main window's close: a pending start gives up at once, a running
// worker is told to stop, and the wait for either ends after `budget`.
// The connection closes when the worker gets there, or with the process.
void stop_vr_overlay_for_exit(VrWorkerSlot& slot, std::chrono::milliseconds budget = std::chrono::milliseconds(400));

// A running panel: the sending end of its command channel and its thread.
class VrWorker {
public:
    VrWorker(std::shared_ptr<detail::Channel> commands, std::shared_ptr<detail::Link> link, std::thread thread);
    VrWorker(VrWorker&&) noexcept;
    VrWorker& operator=(VrWorker&&) = delete;
    ~VrWorker();

    // False once the worker has ended.
    bool send_hand(std::string hand);
    void send_stop();
    // Waits for the thread to end.
    void join();
    // Waits at most `limit` for the thread to end; lets it go otherwise.
    void join_for(std::chrono::milliseconds limit);
    // Tells the worker to stop and lets its thread go without waiting.
    void abandon();

private:
    std::shared_ptr<detail::Channel> commands_;
    std::shared_ptr<detail::Link> link_;
    std::thread thread_;
};

// The VR worker slot: empty while no panel runs.
class VrWorkerSlot {
public:
    VrWorkerSlot() = default;
    VrWorkerSlot(const VrWorkerSlot&) = delete;
    VrWorkerSlot& operator=(const VrWorkerSlot&) = delete;
    ~VrWorkerSlot();

private:
    friend Result<void> set_vr_overlay(VrWorkerSlot&, CallStateSlot, bool, std::string_view, WorkerTimings);
    friend void stop_vr_overlay_for_exit(VrWorkerSlot&, std::chrono::milliseconds);

    // Held by set_vr_overlay for its whole run, start-up wait included.
    std::timed_mutex mutex_;
    bool poisoned_ = false;  // a holder failed half-way
    std::optional<VrWorker> worker_;
    std::mutex pending_mutex_;
    // Set once the application is closing; cuts a pending start short.
    bool closing_ = false;
    std::shared_ptr<detail::Link> pending_;
};

}  // namespace brivane::vr
