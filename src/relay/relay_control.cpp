#include "relay/relay_control.h"

#include <utility>

#include "common/texts.h"
#include "relay/messages.h"

namespace brivane::relay {

namespace {

std::atomic<int64_t> interval_ms{heartbeat_interval.count()};

// What the coroutine owns and an abort reaches: the strand it runs on and
// the timer of its wait between heartbeats.
struct Waiter {
    explicit Waiter(const asio::any_io_executor& ex) : strand(asio::make_strand(ex)), timer(strand) {}
    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;
};

}  // namespace

struct RelayTask::Control {
    std::atomic<bool> aborted{false};
    // Gone once the task has ended, so that a handle kept longer than the
    // runtime holds nothing of it.
    std::weak_ptr<Waiter> waiter;
};

void RelayTask::abort() {
    control_->aborted = true;
    if (auto waiter = control_->waiter.lock()) asio::post(waiter->strand, [waiter] { waiter->timer.cancel(); });
}

std::chrono::milliseconds current_heartbeat_interval() { return std::chrono::milliseconds(interval_ms.load()); }
void set_heartbeat_interval_for_tests(std::chrono::milliseconds interval) { interval_ms = interval.count(); }

namespace {

struct ServerConfig {
    std::vector<IpAddress> peers;
    std::string secret;
    bool operator==(const ServerConfig&) const = default;
};

// One run as its task sees it. Every change it makes to the shared slots is
// made under the slot's lock and only while the generation is still the
// run's: once a stop has moved it, the slots may already hold the next run.
struct Run {
    RelayRuntime runtime;
    RunSettings settings;
    RelayHandles handles;
    std::shared_ptr<RelayTask::Control> control;
    std::optional<ServerConfig> config;  // of the running server; none at first

    bool current() const { return handles.generation->load() == settings.generation && !control->aborted; }

    void set_status(std::string_view text) const {
        handles.status->with([&](std::string& status) {
            if (current()) status = std::string(text);
        });
    }

    // The lock stays held across the close, so that nobody starts a server
    // on the port before this one has let go of it.
    Task<void> close_server() const {
        auto slot = co_await handles.server->lock();
        if (!current() || !*slot) co_return;
        auto server = std::move(**slot);
        slot->reset();
        if (server) co_await server->close();
    }

    void expire_stats() const {
        std::optional<RelayPolicyPtr> policy;
        handles.stats->with([&](std::optional<RelayPolicyPtr>& slot) {
            if (current()) policy = std::exchange(slot, std::nullopt);
        });
        if (policy && *policy) expire_policy(**policy);
    }
};


// Sends one heartbeat and gives the renewal lease it brought.
Task<Result<std::string>> send_heartbeat(const Run& run) {
    const auto& s = run.settings;
    http::Request request;
    request.method = "POST";
    request.url = s.origin + "/api/relay/heartbeat";
    request.answer_limit = relay_answer_limit;
    request = http::with_bearer(std::move(request), s.token);
    request = http::with_json_body(std::move(request), Json{{"instanceId", s.relay.instance_id},
                                                            {"externalIp", s.relay.external_ip},
                                                            {"port", s.relay.port},
                                                            {"maxBps", uint64_t(s.relay.max_mbps) * 1000000}});
    auto response = co_await s.client->exchange(std::move(request));
    if (!response) co_return error(texts::relay_heartbeat_unavailable);
    if (response->status >= 400) co_return error(texts::relay_refused);
    if (response->body_error) co_return error(texts::relay_heartbeat_invalid);
    auto answer = parse_json_strict(response->body);
    if (!answer) co_return error(texts::relay_heartbeat_invalid);
    if (!answer->is_object() || !answer->contains("lease") || !(*answer)["lease"].is_string())
        co_return error(texts::relay_lease_missing);
    co_return (*answer)["lease"].get<std::string>();
}

// One heartbeat cycle: a renewal fetched and accepted, and the server made
// to match it.
Task<Result<void>> heartbeat_cycle(Run& run) {
    const auto& s = run.settings;
    if (unix_now() >= s.start.exp) co_return error(texts::relay_token_expired);
    auto lease = co_await send_heartbeat(run);
    if (!lease) co_return std::move(lease).take_error();
    auto renewal = verify_lease(*lease, *s.key, renewal_audience, s.origin);
    if (!renewal) co_return std::move(renewal).take_error();
    if (auto ok = check_renewal(*renewal, s.start, s.relay); !ok) co_return std::move(ok).take_error();
    const uint64_t now = unix_now();
    const uint64_t seconds_left = renewal->exp > now ? renewal->exp - now : 0;

    ServerConfig wanted{renewal->peers, renewal->turn_secret};
    const bool replaced = run.config && run.config != wanted;
    if (run.config != wanted) {
        co_await run.close_server();
        run.config = wanted;
        run.expire_stats();
    }
    if (wanted.peers.empty()) {
        run.set_status(texts::relay_waiting);
        co_return Result<void>{};
    }

    std::optional<RelayPolicyPtr> running;
    run.handles.stats->with([&](std::optional<RelayPolicyPtr>& slot) {
        if (run.current()) running = slot;
    });
    if (running && *running) {
        extend_policy(**running, seconds_left);
    } else {
        auto policy = new_relay_policy(wanted.secret, wanted.peers, seconds_left, renewal->max_bps);
        {
            auto slot = co_await run.handles.server->lock();
            if (!run.current()) co_return Result<void>{};
            auto start_server = [&] {
                return start_relay_server(run.runtime.executor, s.relay.port, s.relay.relay_address, policy);
            };
            auto server = start_server();
            // Right after a server on the same port closed, the port can
            // stay taken a little longer (under Wine a closed socket lets go
            // once its cancelled reads are through): a moment's retries then.
            asio::steady_timer pause(run.runtime.executor);
            for (int tries = 0; replaced && s.relay.port != 0 && tries < 20 && !server &&
                                server.error() == text::turn_port_unavailable;
                 ++tries) {
                pause.expires_after(std::chrono::milliseconds(50));
                asio::error_code ignored;
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
                if (!run.current()) co_return Result<void>{};
                server = start_server();
            }
            if (!server) co_return std::move(server).take_error();
            *slot = std::move(*server);
        }
        bool stored = false;
        run.handles.stats->with([&](std::optional<RelayPolicyPtr>& slot) {
            if (run.current()) slot = policy, stored = true;
        });
        // A stop came between the two: it has closed the server already.
        if (!stored) expire_policy(*policy);
    }
    run.set_status(texts::relay_running);
    co_return Result<void>{};
}

Task<void> relay_loop(Run run, std::shared_ptr<Waiter> waiter) {
    std::string failure;  // the text the run ended with, if it failed
    while (run.current()) {
        auto cycle = co_await heartbeat_cycle(run);
        if (!cycle) {
            failure = cycle.error();
            break;
        }
        if (!run.current()) break;
        waiter->timer.expires_after(run.settings.interval);
        asio::error_code ignored;
        co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    // After a stop there is nothing left to shut: the stop closed it, and the
    // slots may hold the next run already.
    co_await run.close_server();
    run.expire_stats();
    // Told only now, so that whoever reads the end finds the port let go.
    if (!failure.empty()) run.set_status(failure);
}

}  // namespace

RelayTask run_relay(const RelayRuntime& runtime, RunSettings settings, RelayHandles handles) {
    auto control = std::make_shared<RelayTask::Control>();
    auto waiter = std::make_shared<Waiter>(runtime.executor);
    control->waiter = waiter;
    Run run{runtime, std::move(settings), std::move(handles), control, std::nullopt};
    auto strand = waiter->strand;
    asio::co_spawn(strand, relay_loop(std::move(run), std::move(waiter)), asio::detached);
    return RelayTask(std::move(control));
}

Task<void> stop_relay(const RelayHandles& handles, TaskSlot& task) {
    handles.generation->fetch_add(1);
    {
        auto slot = co_await task.lock();
        if (*slot) (*slot)->abort();
        slot->reset();
    }
    {
        auto slot = co_await handles.server->lock();
        if (*slot) {
            auto server = std::move(**slot);
            slot->reset();
            if (server) co_await server->close();
        }
    }
    std::optional<RelayPolicyPtr> policy;
    handles.stats->with([&](std::optional<RelayPolicyPtr>& slot) { policy = std::exchange(slot, std::nullopt); });
    if (policy && *policy) expire_policy(**policy);
    handles.status->set(std::string(texts::relay_stopped));
}

}  // namespace brivane::relay
