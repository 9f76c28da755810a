// What the wrist panel costs: one picture beside the 200 ms frame budget,
// and the worker's CPU at five frames a second (against the stand-in
// runtime, which copies each picture as a runtime would) beside one core.
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "standin/standin.h"
#include "vr/panel.h"
#include "vr/worker.h"

using namespace brivane;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Measures two costs in one process and prints the median of each, then its ratio to a budget. The
// process is pinned to a core first, then pictures are rendered in timed batches on the main
// thread. Only after that is the worker started, so its CPU time cannot mix with the render
// timing. While the worker runs, the main thread just sleeps, and the process's CPU time over each
// window is taken as the worker's share.
constexpr int kRounds = 5;
constexpr int kPicturesPerRound = 40;
constexpr double kFrameBudgetMs = 200.0;
constexpr auto kWorkerWindow = 3s;

// Takes a copy, so sorting leaves the caller's order alone. The vector must not be empty; five
// values give index 2, the true middle.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double cpu_seconds() {
    // RUSAGE_SELF adds up all threads of the process, which is how the main thread can read the
    // worker's time.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// Everything on one core: the worker's share of it is what is measured.
void pin_to_one_core() {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    // Picks the highest-numbered core the process is allowed to use. Threads created later inherit
    // this mask, so pinning has to come before the worker starts.
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        (void)::sched_setaffinity(0, sizeof one, &one);
        return;
    }
}

OverlayState busy_call() {
    OverlayState s;
    s.room = "Salon général · soirée du jeudi";
    s.ping = 42;
    s.speakers = {"Inès", "Wolfgang", "Ana", "Théo", "Lina", "Marc"};
    s.notice = "Lina a rejoint le salon";
    return s;
}

}  // namespace

int main() {
    pin_to_one_core();
    auto font = vr::load_panel_font();
    if (!font) {
        std::fprintf(stderr, "bench/panel: no panel font\n");
        return 1;
    }
    const std::optional<OverlayState> call = busy_call();

    std::vector<double> render_ms;
    for (int round = 0; round < kRounds; ++round) {
        const auto t0 = Clock::now();
        std::size_t sink = 0;
        // Reads one byte of each picture: a row is 480 * 4 = 1920 bytes, so this is row 100, pixel
        // 240.
        for (int i = 0; i < kPicturesPerRound; ++i) sink += vr::render_panel(*font, call)[240 * 4 + 100 * 1920];
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (sink == 1) std::printf(" ");  // keeps the pictures from being optimised away
        render_ms.push_back(ms / kPicturesPerRound);
    }
    const double render = median(render_ms);
    std::printf("render: %.3f ms per picture (median of %d rounds of %d; five speakers, ping, notice)\n", render,
                kRounds, kPicturesPerRound);

    vr::VrWorkerSlot slot;
    auto call_state = std::make_shared<Guarded<std::optional<OverlayState>>>(call);
    standin::reset();
    if (auto on = vr::set_vr_overlay(slot, call_state, true, "left"); !on) {
        std::fprintf(stderr, "bench/panel: the worker did not start\n");
        return 1;
    }
    // Keeps the worker's start-up cost out of the first window.
    std::this_thread::sleep_for(500ms);
    std::vector<double> shares;
    for (int round = 0; round < kRounds; ++round) {
        const double cpu0 = cpu_seconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(kWorkerWindow);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        // Divides by the measured time, since a sleep may overrun: 0.03 CPU seconds over 3 s gives
        // 0.01, printed below as 1.000 %.
        shares.push_back((cpu_seconds() - cpu0) / wall);
    }
    const auto calls = standin::calls();
    // Covers the settling time and all the windows together, not one round.
    const auto uploads = std::count(calls.begin(), calls.end(), "SetOverlayRaw 480x320x4");
    (void)vr::set_vr_overlay(slot, call_state, false, "left");
    const double share = median(shares);
    std::printf("worker: %.3f %% of one core (median of %d rounds of %lld s; %ld uploads)\n", share * 100, kRounds,
                static_cast<long long>(kWorkerWindow.count()), static_cast<long>(uploads));

    std::printf("ratio render time over the frame budget: %.4f\n", render / kFrameBudgetMs);
    std::printf("ratio worker CPU over one core: %.4f\n", share);
    return 0;
}
