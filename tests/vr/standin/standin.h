// A stand-in VR runtime: a shared library named like the real client
// library, exporting the same four functions and handing out function
// tables of the published layout, scripted by the test that links it and
// recording every call made into it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the library exports; the Windows build marks it so (a DLL exports
// only what is marked), elsewhere every symbol is exported anyway.
#ifndef BRIVANE_STANDIN_API
#define BRIVANE_STANDIN_API
#endif

namespace brivane::standin {

struct Script {
    int32_t init_error = 0;
    // VR_InitInternal2 takes this long (or until release_init()).
    std::chrono::milliseconds init_delay{0};
    bool system_offered = true;
    int32_t system_table_error = 0;
    int32_t overlay_table_error = 0;
    int32_t create_error = 0;
    int32_t width_error = 0;
    int32_t alpha_error = 0;
    // Uploads succeed this many times, then fail; negative: never fail.
    int uploads_before_failure = -1;
    uint32_t left_device = 3;
    uint32_t right_device = 4;
};

inline constexpr uint64_t overlay_handle = 0x5157;

// Starts afresh with this script and an empty record.
BRIVANE_STANDIN_API void reset(const Script& script = {});
// Changes the device that holds a role (1 left, 2 right) from now on.
BRIVANE_STANDIN_API void set_device(int32_t role, uint32_t device);
// Ends a delayed VR_InitInternal2 at once.
BRIVANE_STANDIN_API void release_init();

// Every call so far, one line each: the exports as "init 2", "valid ...",
// "table ...", "shutdown"; a table slot by its function's name, with the
// arguments of those the panel uses, e.g. "SetOverlayRaw 480x320x4",
// "GetTrackedDeviceIndexForControllerRole 1", "ShowOverlay".
BRIVANE_STANDIN_API std::vector<std::string> calls();
// The last transform matrix and picture handed over.
BRIVANE_STANDIN_API std::vector<float> last_transform();
BRIVANE_STANDIN_API std::vector<uint8_t> last_picture();
// The most connections that were open at once.
BRIVANE_STANDIN_API int most_live_connections();

// Waits (at most `limit`) until the record satisfies `done`.
BRIVANE_STANDIN_API bool wait_until(const std::function<bool(const std::vector<std::string>&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace brivane::standin
