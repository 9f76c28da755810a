// desktop_relay_start, desktop_relay_stop, desktop_relay_status: the page
// starts, stops and watches the relay node.
#include "app/commands.h"
#include "app/state.h"
#include "common/texts.h"
#include "common/uuid.h"
#include "relay/relay_control.h"

namespace brivane::app {
namespace {

relay::RelayHandles handles(const NativeState& state) {
    return {state.relay_generation, state.relay_server, state.relay_status, state.relay_stats};
}


struct StartRequest {
    std::string token;
    std::string external_ip;
    uint32_t max_mbps = 0;
    uint16_t port = 0;
    std::string origin;
    relay::IpAddress address;
};

// The relay task of a run whose start lease was accepted.
relay::RelayTask spawn_run(platform::App& app, NativeState& state, StartRequest request, relay::Claims start,
                           relay::LeaseKeyPtr key, std::shared_ptr<http::Client> client, const std::string& instance_id) {
    relay::RunSettings settings{
        .start = std::move(start),
        .origin = request.origin,
        .token = std::move(request.token),
        .relay = {instance_id, request.external_ip, request.port, request.max_mbps, request.address},
        .key = std::move(key),
        .client = std::move(client),
        .generation = state.relay_generation->load(),
        .interval = relay::current_heartbeat_interval(),
    };
    return relay::run_relay({app.runtime().executor()}, std::move(settings),
                            handles(state));
}

// From the stop of the previous run to the spawn of the new one, with the
// relay lock held.
Task<Result<void>> start_run(platform::App& app, NativeState& state, StartRequest request) {
    auto held = co_await state.relay_lock.lock();
    const auto shared = handles(state);
    co_await relay::stop_relay(shared, *state.relay_task);

    auto client = relay::new_relay_client();
    if (!client) co_return std::move(client).take_error();
    auto key = co_await relay::fetch_relay_key(**client, request.origin);
    if (!key) co_return std::move(key).take_error();
    auto start = relay::verify_lease(request.token, **key, relay::start_audience, request.origin);
    if (!start) co_return std::move(start).take_error();

    const std::string instance_id = state.relay_instance_id.with([](std::optional<std::string>& id) {
        if (!id) id = new_uuid_v4();
        return *id;
    });
    state.relay_status->set(std::string(texts::relay_connecting));

    auto task = spawn_run(app, state, std::move(request), std::move(*start), std::move(*key), std::move(*client),
                          instance_id);
    auto slot = co_await state.relay_task->lock();
    *slot = std::move(task);
    co_return Result<void>{};
}

Task<CommandResult> desktop_relay_start(Invocation& inv) {
    auto state = inv.app.state<NativeState>();
    auto token = platform::arg<std::string>(inv, "token");
    if (!token) co_return std::move(token).take_error();
    auto external_ip = platform::arg<std::string>(inv, "externalIp");
    if (!external_ip) co_return std::move(external_ip).take_error();
    auto max_mbps = platform::arg<uint32_t>(inv, "maxMbps");
    if (!max_mbps) co_return std::move(max_mbps).take_error();
    auto port = platform::arg<uint16_t>(inv, "port");
    if (!port) co_return std::move(port).take_error();
    if (auto ok = check_caller(inv); !ok) co_return std::move(ok).take_error();
    if (!state) co_return error(platform::shell_errors::internal);

    auto origin = caller_origin(inv);
    if (!origin) co_return error(texts::relay_origin_invalid);
    auto address = relay::parse_ip_address(*external_ip);
    if (!address) co_return error(texts::relay_ipv4_required);
    if (!relay::is_public_ipv4(*address) || *max_mbps < 1 || *max_mbps > 10 || *port < 1024)
        co_return error(texts::relay_settings_invalid);

    // A named value: g++ 12 destroys a braced temporary passed to a
    // coroutine twice.
    StartRequest request{std::move(*token), *external_ip, *max_mbps, *port, *origin, *address};
    auto started = co_await start_run(inv.app, *state, std::move(request));
    if (!started) co_return std::move(started).take_error();
    co_return Json(nullptr);
}

Task<CommandResult> desktop_relay_stop(Invocation& inv) {
    auto state = inv.app.state<NativeState>();
    if (auto ok = check_caller(inv); !ok) co_return std::move(ok).take_error();
    if (state) {
        auto held = co_await state->relay_lock.lock();
        co_await relay::stop_relay(handles(*state), *state->relay_task);
    }
    co_return Json(nullptr);
}

Task<CommandResult> desktop_relay_status(Invocation& inv) {
    auto state = inv.app.state<NativeState>();
    if (auto ok = check_caller(inv); !ok) co_return std::move(ok).take_error();
    std::string text;
    uint64_t bytes = 0, allocations = 0;
    if (state) {
        text = state->relay_status->get();
        if (auto policy = state->relay_stats->get(); policy && *policy) {
            bytes = (*policy)->relayed_bytes.load();
            allocations = (*policy)->allocations.load();
        }
    }
    if (text.empty()) text = texts::relay_stopped;
    co_return Json{{"state", text}, {"bytes", bytes}, {"allocations", allocations}};
}

}  // namespace

void add_relay_commands(CommandTable& table) {
    table.emplace("desktop_relay_start", desktop_relay_start);
    table.emplace("desktop_relay_stop", desktop_relay_stop);
    table.emplace("desktop_relay_status", desktop_relay_status);
}

}  // namespace brivane::app
