/*
 * Plays the VR runtime for the tests. The exported VR_ functions open and close connections and
 * hand out function tables, while the overlay and device functions record each call as a line of
 * text and answer from the current script. A test calls reset with a script, lets the code under
 * test run, and then reads the record, the last transform and the last picture, or waits for a
 * line to appear. All of this is shared between threads under one mutex.
 */
#include "standin.h"

#include "tables.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace brivane::standin {
namespace {

std::mutex mutex;
std::condition_variable changed;
Script script;
std::vector<std::string> record;
std::vector<float> transform;
std::vector<uint8_t> picture;
// Connections open now; reset leaves this alone, as it does not close them.
int live = 0;
int most_live = 0;
int uploads = 0;
bool released = false;

// Makes a call with a wrong handle visible in the record, where it no longer equals the expected
// line.
std::string handle_text(uint64_t handle) { return handle == overlay_handle ? "" : " (wrong handle)"; }

std::string number(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(v));
    return text;
}

}  // namespace

// Takes the mutex itself, so callers must not hold it: locking it twice in one thread would
// deadlock. That is why the functions below call note before they lock, or after a closed scope.
void note(std::string line) {
    std::lock_guard lock(mutex);
    // A test that drives another process reads the record from this file.
    if (const char* file = std::getenv("BRIVANE_STANDIN_RECORD")) std::ofstream(file, std::ios::app) << line << '\n';
    record.push_back(std::move(line));
    changed.notify_all();
}

uint32_t device_for_role(int32_t role) {
    note("GetTrackedDeviceIndexForControllerRole " + std::to_string(role));
    std::lock_guard lock(mutex);
    return role == 1 ? script.left_device : role == 2 ? script.right_device : 0xFFFFFFFFu;
}

int32_t create_overlay(const char* key, const char* name, uint64_t* handle) {
    // The handle is read before it is set, so the caller must have initialised it. On a scripted
    // error it stays as it was.
    note(std::string("CreateOverlay ") + key + "|" + name + (*handle == 0 ? "" : " (handle not cleared)"));
    std::lock_guard lock(mutex);
    if (script.create_error != 0) return script.create_error;
    *handle = overlay_handle;
    return 0;
}

int32_t set_alpha(uint64_t handle, float alpha) {
    note("SetOverlayAlpha " + number(alpha) + handle_text(handle));
    std::lock_guard lock(mutex);
    return script.alpha_error;
}

int32_t set_width(uint64_t handle, float width) {
    note("SetOverlayWidthInMeters " + number(width) + handle_text(handle));
    std::lock_guard lock(mutex);
    return script.width_error;
}

int32_t set_transform(uint64_t handle, uint32_t device, const float* matrix) {
    {
        // Stored before the line is recorded, so a test that waits for the line can already read
        // the matrix.
        std::lock_guard lock(mutex);
        transform.assign(matrix, matrix + 12);
    }
    note("SetOverlayTransformTrackedDeviceRelative " + std::to_string(device) + handle_text(handle));
    return 0;
}

int32_t show(uint64_t handle) {
    note("ShowOverlay" + handle_text(handle));
    return 0;
}

int32_t hide(uint64_t handle) {
    note("HideOverlay" + handle_text(handle));
    return 0;
}

int32_t set_raw(uint64_t handle, void* pixels, uint32_t width, uint32_t height, uint32_t depth) {
    note("SetOverlayRaw " + std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth) +
         handle_text(handle));
    std::lock_guard lock(mutex);
    // A negative number means no failure. With 2, the first two uploads succeed and later ones
    // fail, leaving the second picture in place.
    if (script.uploads_before_failure >= 0 && uploads >= script.uploads_before_failure) return 10;
    ++uploads;
    const auto* bytes = static_cast<const uint8_t*>(pixels);
    picture.assign(bytes, bytes + std::size_t(width) * height * depth);
    return 0;
}

void reset(const Script& s) {
    std::lock_guard lock(mutex);
    script = s;
    record.clear();
    transform.clear();
    picture.clear();
    // Starts from the connections still open, so one left from before the reset counts towards the
    // new maximum.
    most_live = live;
    uploads = 0;
    released = false;
}

void set_device(int32_t role, uint32_t device) {
    std::lock_guard lock(mutex);
    (role == 1 ? script.left_device : script.right_device) = device;
}

void release_init() {
    std::lock_guard lock(mutex);
    // Stays set until the next reset, so later inits do not wait either.
    released = true;
    changed.notify_all();
}

std::vector<std::string> calls() {
    std::lock_guard lock(mutex);
    return record;
}

std::vector<float> last_transform() {
    std::lock_guard lock(mutex);
    return transform;
}

std::vector<uint8_t> last_picture() {
    std::lock_guard lock(mutex);
    return picture;
}

int most_live_connections() {
    std::lock_guard lock(mutex);
    return most_live;
}

bool wait_until(const std::function<bool(const std::vector<std::string>&)>& done, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    // The condition runs with the mutex held, so it must use the record it is given and not call
    // calls(). It is tested at once and after each wake-up, and its last result is returned when
    // the limit passes.
    return changed.wait_for(lock, limit, [&] { return done(record); });
}

}  // namespace brivane::standin

using namespace brivane::standin;

extern "C" {

BRIVANE_STANDIN_API uint32_t VR_InitInternal2(int32_t* error, int32_t application_type, const char* startup_info) {
    note("init " + std::to_string(application_type) + (startup_info ? " (startup info)" : ""));
    std::unique_lock lock(mutex);
    // The init line is recorded before this wait, so a test can wait for it and then call
    // release_init. The mutex is free during the wait, which lets other calls go on.
    changed.wait_for(lock, script.init_delay, [] { return released; });
    *error = script.init_error;
    // Only a successful init counts as a connection.
    if (*error == 0) most_live = std::max(most_live, ++live);
    return 1;
}

BRIVANE_STANDIN_API void VR_ShutdownInternal() {
    {
        std::lock_guard lock(mutex);
        // A shutdown without a successful init must not take the count below zero.
        if (live > 0) --live;
    }
    note("shutdown");
}

BRIVANE_STANDIN_API bool VR_IsInterfaceVersionValid(const char* version) {
    note(std::string("valid ") + version);
    std::lock_guard lock(mutex);
    return script.system_offered;
}

BRIVANE_STANDIN_API intptr_t VR_GetGenericInterface(const char* version, int32_t* error) {
    note(std::string("table ") + version);
    std::lock_guard lock(mutex);
    const std::string v = version;
    if (v == "FnTable:IVRSystem_026") {
        *error = script.system_table_error;
        return *error ? 0 : reinterpret_cast<intptr_t>(system_table());
    }
    if (v == "FnTable:IVROverlay_028") {
        *error = script.overlay_table_error;
        return *error ? 0 : reinterpret_cast<intptr_t>(overlay_table());
    }
    *error = 108;
    return 0;
}

}  // extern "C"
