#include "presence/loop.h"

#include <optional>
#include <utility>

#include "platform/http/http_client.h"
#include "presence/bridge_client.h"
#include "presence/scan.h"

namespace brivane::presence {
namespace {

std::atomic<std::int64_t> wait_ms{shipped_loop_timings.wait.count()};
std::atomic<std::int64_t> limit_ms{shipped_loop_timings.limit.count()};

// The job handed to run_blocking carries only pointers into the loop's frame:
// g++ 12 destroys a job's captures once too often, and the frame outlives the
// job because it waits for it (the runtime joins the blocking pool before it
// drops suspended tasks).
Task<std::optional<ScanResult>> scan(asio::thread_pool& pool, const platform::ProcessLister* lister,
                                     ScanSwitches switches, const AllowSet& allowed) {
    if (!lister) co_return std::nullopt;
    const AllowSet* set = &allowed;
    auto job = [lister, switches, set] {
        return scan_activity(*lister, switches.presence, switches.vr_detection, *set);
    };
    auto task = run_blocking(pool, job);
    std::optional<ScanResult> result;
    try {
        result = co_await std::move(task);
    } catch (...) {
    }
    co_return result;
}

Task<void> pause(asio::steady_timer& timer, std::chrono::milliseconds wait) {
    timer.expires_after(wait);
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

Task<void> presence_loop(LoopContext ctx, asio::thread_pool& pool, LoopTimings timings) {
    auto created = http::Client::create();
    if (!created) co_return;
    std::shared_ptr<http::Client> client = std::move(*created);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto current = [&ctx] { return ctx.generation_counter->load() == ctx.generation; };

    while (current()) {
        const auto config_request = configuration_request(ctx.origin, ctx.token, timings.limit);
        auto got = co_await client->exchange(config_request);
        const auto answer = read_configuration_answer(got);
        if (answer.kind == AnswerKind::Rejected) break;
        if (answer.kind == AnswerKind::Retry) {
            co_await pause(timer, timings.wait);
            continue;
        }
        const ScanSwitches switches = ctx.switches ? ctx.switches() : ScanSwitches{};
        auto result = co_await scan(pool, ctx.processes.get(), switches, answer.configuration.enabled);
        if (!current()) break;  // the scan is dropped unsent
        if (result) {
            const auto report = report_request(ctx.origin, ctx.token,
                                               scan_report(*result, answer.configuration.paused), timings.limit);
            auto sent = co_await client->exchange(report);
            (void)sent;  // its answer says nothing the loop acts on
        }
        co_await pause(timer, timings.wait);
    }

    const auto last = report_request(ctx.origin, ctx.token, final_report(), timings.limit);
    auto sent = co_await client->exchange(last);
    (void)sent;
}

}  // namespace

LoopTimings loop_timings() {
    return {std::chrono::milliseconds(wait_ms.load()), std::chrono::milliseconds(limit_ms.load())};
}

void set_loop_timings_for_tests(LoopTimings timings) {
    wait_ms = timings.wait.count();
    limit_ms = timings.limit.count();
}

void start_presence_loop(Runtime& runtime, LoopContext context) {
    asio::co_spawn(runtime.executor(), presence_loop(std::move(context), runtime.blocking_pool(), loop_timings()),
                   asio::detached);
}

}  // namespace brivane::presence
