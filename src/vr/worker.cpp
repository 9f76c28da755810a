#include "vr/worker.h"

#include <condition_variable>
#include <deque>
#include <system_error>

#include "common/texts.h"
#include "vr/panel.h"
#include "vr/runtime.h"
#include "vr/thread_name.h"

namespace brivane::vr {

using Clock = std::chrono::steady_clock;

namespace detail {

// From the command side to the worker: a hand to follow, or nothing: stop.
struct Channel {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::optional<std::string>> queue;
    bool sender_alive = true;
    bool receiver_alive = true;
};

// From the worker to its starter: one start report, and whether the worker
// has ended; `cancelled` lets the application's close cut the wait short.
struct Link {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Result<void>> report;
    bool ended = false;
    bool cancelled = false;
};

}  // namespace detail

namespace {

using detail::Channel;
using detail::Link;

constexpr HmdMatrix34 placement = {{
    {1.0f, 0.0f, 0.0f, 0.0f},
    {0.0f, 0.5f, 0.866f, 0.03f},
    {0.0f, -0.866f, 0.5f, 0.11f},
}};


// One live runtime connection per process. A worker takes the turn before
// it connects and gives it back after its shutdown, so that a newer worker
// waits for one abandoned by a start that gave up.
struct Connection {
    std::mutex mutex;
    std::condition_variable cv;
    bool taken = false;
};

// Never destroyed: an abandoned worker may still use it while the process ends.
Connection& connection() {
    static Connection& c = *new Connection;
    return c;
}

class Turn {
public:
    bool take(Clock::time_point deadline) {
        auto& c = connection();
        std::unique_lock lock(c.mutex);
        held_ = c.cv.wait_until(lock, deadline, [&] { return !c.taken; });
        if (held_) c.taken = true;
        return held_;
    }
    ~Turn() {
        if (!held_) return;
        auto& c = connection();
        std::lock_guard lock(c.mutex);
        c.taken = false;
        c.cv.notify_all();
    }

private:
    bool held_ = false;
};

// A connection that init accepted; shut down on every way out. Only the
// holder of the turn has one, so nothing else can have closed it meanwhile.
class LiveConnection {
public:
    explicit LiveConnection(const Runtime& runtime) : runtime_(runtime) {}
    ~LiveConnection() { runtime_.shutdown(); }

private:
    const Runtime& runtime_;
};

struct Message {
    enum Kind { none, hand, stop } kind = none;
    std::string text;
};

Message receive(Channel& channel, std::chrono::milliseconds wait) {
    std::unique_lock lock(channel.mutex);
    channel.cv.wait_for(lock, wait, [&] { return !channel.queue.empty() || !channel.sender_alive; });
    if (!channel.queue.empty()) {
        auto message = std::move(channel.queue.front());
        channel.queue.pop_front();
        if (!message) return {Message::stop, {}};
        return {Message::hand, std::move(*message)};
    }
    if (!channel.sender_alive) return {Message::stop, {}};
    return {};
}

bool send(Channel& channel, std::optional<std::string> message) {
    std::lock_guard lock(channel.mutex);
    if (!channel.receiver_alive) return false;
    channel.queue.push_back(std::move(message));
    channel.cv.notify_all();
    return true;
}

// From now on a send fails: the caller starts a new worker instead of
// talking to one that has left its loop.
void close_receiver(Channel& channel) {
    std::lock_guard lock(channel.mutex);
    channel.receiver_alive = false;
    channel.queue.clear();
}

int32_t role_of(std::string_view hand) { return hand == "right" ? role_right_hand : role_left_hand; }

// Places, draws and uploads a picture every frame until told to stop or
// the runtime refuses an upload.
Result<void> frame_loop(Channel& commands, const SystemTable& system, const OverlayTable& overlay, uint64_t handle,
                        const Font& font, std::string hand, const CallStateSlot& call_state,
                        std::chrono::milliseconds frame_wait) {
    for (;;) {
        Message message = receive(commands, frame_wait);
        if (message.kind == Message::stop) return {};
        if (message.kind == Message::hand) hand = std::move(message.text);
        const uint32_t device = system.device_for_role(role_of(hand));
        if (device == invalid_device) {
            (void)overlay.hide(handle);
            continue;
        }
        (void)overlay.set_transform(handle, device, placement);
        const std::optional<OverlayState> copy = call_state ? call_state->get() : std::nullopt;
        Picture picture = render_panel(font, copy);
        if (overlay.set_raw(handle, picture.data(), panel_width, panel_height, 4) != 0)
            return error(texts::vr_overlay_lost);
        (void)overlay.show(handle);
    }
}

// Start-up, the frame loop and the stop sequence. What it acquires is
// released on the way out in reverse order: font, connection, turn.
Result<void> run_session(Channel& commands, const std::function<void()>& started, std::string hand,
                         const CallStateSlot& call_state, WorkerTimings timings, Clock::time_point deadline) {
    Turn turn;
    if (!turn.take(deadline)) return error(texts::vr_no_answer);
    const Runtime* runtime = Runtime::load();
    if (!runtime || runtime->init(application_overlay) != 0) return error(texts::vr_unavailable);
    LiveConnection live(*runtime);
    if (!runtime->interface_valid(system_version)) return error(texts::vr_unavailable);
    int32_t error_code = 0;
    void* const* system_table = runtime->table(system_table_version, error_code);
    if (!system_table || error_code != 0) return error(texts::vr_no_system);
    void* const* overlay_table = runtime->table(overlay_table_version, error_code);
    if (!overlay_table || error_code != 0) return error(texts::vr_no_overlay);
    const SystemTable system(system_table);
    const OverlayTable overlay(overlay_table);
    uint64_t handle = 0;
    if (overlay.create(overlay_key, overlay_name, handle) != 0) return error(texts::vr_key_taken);
    auto font = load_panel_font();
    if (!font) return std::move(font).take_error();
    if (overlay.set_width(handle, overlay_width_metres) != 0) return error(texts::vr_width_refused);
    if (overlay.set_alpha(handle, overlay_alpha) != 0) return error(texts::vr_alpha_refused);
    started();
    Result<void> outcome =
        frame_loop(commands, system, overlay, handle, *font, std::move(hand), call_state, timings.frame_wait);
    close_receiver(commands);
    (void)overlay.hide(handle);
    return outcome;
}

void run_worker(std::shared_ptr<Channel> commands, std::shared_ptr<Link> link, std::string hand,
                CallStateSlot call_state, WorkerTimings timings, Clock::time_point deadline) {
    name_this_thread(worker_thread_name);
    auto report = [&](Result<void> r) {
        std::lock_guard lock(link->mutex);
        if (!link->report) link->report = std::move(r);
        link->cv.notify_all();
    };
    // A failure reaches the starter only once everything is released; the
    // text of a failure after a successful start reaches nobody.
    Result<void> outcome = run_session(*commands, [&] { report({}); }, std::move(hand), call_state, timings, deadline);
    if (!outcome.ok()) report(std::move(outcome));
    close_receiver(*commands);
    call_state.reset();
    std::lock_guard lock(link->mutex);
    link->ended = true;
    link->cv.notify_all();
}

}  // namespace

VrWorker::VrWorker(std::shared_ptr<detail::Channel> commands, std::shared_ptr<detail::Link> link, std::thread thread)
    : commands_(std::move(commands)), link_(std::move(link)), thread_(std::move(thread)) {}

VrWorker::VrWorker(VrWorker&&) noexcept = default;

VrWorker::~VrWorker() {
    if (thread_.joinable()) {
        send_stop();
        join_for(std::chrono::seconds(2));
    }
    if (commands_) {
        std::lock_guard lock(commands_->mutex);
        commands_->sender_alive = false;
        commands_->cv.notify_all();
    }
}

bool VrWorker::send_hand(std::string hand) { return send(*commands_, std::move(hand)); }

void VrWorker::send_stop() { (void)send(*commands_, std::nullopt); }

void VrWorker::join() {
    if (thread_.joinable()) thread_.join();
}

void VrWorker::join_for(std::chrono::milliseconds limit) {
    if (!thread_.joinable()) return;
    bool ended = false;
    {
        std::unique_lock lock(link_->mutex);
        ended = link_->cv.wait_for(lock, limit, [&] { return link_->ended; });
    }
    if (ended) {
        thread_.join();
    } else {
        thread_.detach();
    }
}

void VrWorker::abandon() {
    send_stop();
    if (thread_.joinable()) thread_.detach();
}

VrWorkerSlot::~VrWorkerSlot() = default;

Result<void> set_vr_overlay(VrWorkerSlot& slot, CallStateSlot call_state, bool enabled, std::string_view hand,
                            WorkerTimings timings) {
    if (hand != "left" && hand != "right") return error(texts::vr_bad_hand);
    std::unique_lock lock(slot.mutex_);
    if (slot.poisoned_) return error(texts::vr_slot_busy);
    try {
        if (!enabled) {
            if (slot.worker_) {
                VrWorker worker = std::move(*slot.worker_);
                slot.worker_.reset();
                worker.send_stop();
                worker.join();
            }
            return {};
        }
        if (slot.worker_) {
            if (slot.worker_->send_hand(std::string(hand))) return {};
            // It ended by itself (the runtime refused an upload): start afresh.
            VrWorker stale = std::move(*slot.worker_);
            slot.worker_.reset();
            stale.join();
        }
        {
            std::lock_guard pending(slot.pending_mutex_);
            if (slot.closing_) return error(texts::vr_slot_busy);
        }
        auto commands = std::make_shared<Channel>();
        auto link = std::make_shared<Link>();
        const auto deadline = Clock::now() + timings.start_wait;
        std::thread thread;
        try {
            thread = std::thread(run_worker, commands, link, std::string(hand), std::move(call_state), timings, deadline);
        } catch (const std::system_error&) {
            return error(texts::vr_no_thread);
        }
        VrWorker worker(commands, link, std::move(thread));
        {
            std::lock_guard pending(slot.pending_mutex_);
            slot.pending_ = link;
            std::lock_guard l(link->mutex);
            if (slot.closing_) link->cancelled = true;
        }
        std::optional<Result<void>> report;
        {
            std::unique_lock l(link->mutex);
            link->cv.wait_until(l, deadline, [&] { return link->report || link->ended || link->cancelled; });
            report = link->report;
        }
        {
            std::lock_guard pending(slot.pending_mutex_);
            slot.pending_.reset();
        }
        if (report && report->ok()) {
            slot.worker_.emplace(std::move(worker));
            return {};
        }
        if (report) {
            worker.join();
            return *report;
        }
        // Too late, or the application is closing: the worker stops by
        // itself when it reaches its frame loop.
        worker.abandon();
        return error(texts::vr_no_answer);
    } catch (...) {
        slot.poisoned_ = true;
        throw;
    }
}

void stop_vr_overlay_for_exit(VrWorkerSlot& slot, std::chrono::milliseconds budget) {
    const auto deadline = Clock::now() + budget;
    {
        std::lock_guard pending(slot.pending_mutex_);
        slot.closing_ = true;
        if (slot.pending_) {
            std::lock_guard l(slot.pending_->mutex);
            slot.pending_->cancelled = true;
            slot.pending_->cv.notify_all();
        }
    }
    std::unique_lock lock(slot.mutex_, std::defer_lock);
    if (!lock.try_lock_until(deadline)) return;
    if (!slot.worker_) return;
    VrWorker worker = std::move(*slot.worker_);
    slot.worker_.reset();
    worker.send_stop();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    worker.join_for(std::max(left, std::chrono::milliseconds(0)));
}

}  // namespace brivane::vr
