// What the worker tests share: the stand-in runtime reset for each test,
// the fixture font under a SystemRoot of its own, and record helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "standin/standin.h"
#include "system/system.h"
#include "temp_dir.h"
#include "vr/worker.h"

namespace brivane::fixture {

// Debian's DejaVu Sans, in the place of the Windows font.
inline const std::filesystem::path dejavu = BRIVANE_FIXTURE_FONT;

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The panel font is the fixture font, found by the SystemRoot rule.
inline const TempDir& system_root() {
    static const TempDir dir;
    static const bool set = [] {
        dir.write("Fonts/segoeui.ttf", read_bytes(dejavu));
        set_variable("SystemRoot", dir.path());
        return true;
    }();
    (void)set;
    return dir;
}

inline long count(const std::vector<std::string>& calls, std::string_view line) {
    return std::count(calls.begin(), calls.end(), line);
}

// Whether `line` comes after the last `after` in the record.
inline bool seen_after(const std::vector<std::string>& calls, std::string_view after, std::string_view line) {
    auto from = std::find(calls.rbegin(), calls.rend(), after);
    if (from == calls.rend()) return false;
    return std::find(calls.rbegin(), from, line) != from;
}

struct VrTest : ::testing::Test {
    vr::VrWorkerSlot slot;
    vr::CallStateSlot call_state = std::make_shared<Guarded<std::optional<OverlayState>>>();

    VrTest() {
        (void)system_root();
        standin::reset();
    }

    Result<void> set(bool enabled, std::string_view hand, vr::WorkerTimings timings = {}) {
        return vr::set_vr_overlay(slot, call_state, enabled, hand, timings);
    }

    static bool wait_for(std::string_view line, long times = 1,
                         std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return standin::wait_until([&](const auto& calls) { return count(calls, line) >= times; }, limit);
    }
};

}  // namespace brivane::fixture
