/*
 * Calls the VR client library through bare function pointers. load hands out the one Runtime once
 * its exports are bound; after init, table fetches the arrays that SystemTable and OverlayTable
 * index, casting each slot to the signature it is called with. Neither the slot number nor the
 * signature is checked, so both must match the requested table version.
 */
#include "vr/runtime.h"

#include <mutex>

namespace brivane::vr {

const Runtime* Runtime::load() {
    static std::mutex mutex;
    static Runtime runtime;
    static bool loaded = false;
    std::lock_guard lock(mutex);
    // find writes straight into the static and may leave pointers of a rejected candidate there,
    // so the object is handed out only after a success.
    if (!loaded) loaded = find(runtime);
    return loaded ? &runtime : nullptr;
}

bool Runtime::bind(void* library, void* (*lookup)(void*, const char*)) {
    init_ = reinterpret_cast<InitFn>(lookup(library, "VR_InitInternal2"));
    shutdown_ = reinterpret_cast<ShutdownFn>(lookup(library, "VR_ShutdownInternal"));
    valid_ = reinterpret_cast<ValidFn>(lookup(library, "VR_IsInterfaceVersionValid"));
    interface_ = reinterpret_cast<InterfaceFn>(lookup(library, "VR_GetGenericInterface"));
    // All four are assigned before this test, so the next candidate overwrites everything a failed
    // one left.
    return init_ && shutdown_ && valid_ && interface_;
}

int32_t Runtime::init(int32_t application_type) const {
    // Starts as a failure, so 0 can only come from the library itself.
    int32_t error = -1;
    init_(&error, application_type, nullptr);
    return error;
}

void Runtime::shutdown() const { shutdown_(); }

bool Runtime::interface_valid(const char* version) const { return valid_(version); }

void* const* Runtime::table(const char* version, int32_t& error) const {
    // Clears what an earlier call left, as run_session passes the same variable for both tables.
    error = 0;
    return reinterpret_cast<void* const*>(interface_(version, &error));
}

uint32_t SystemTable::device_for_role(int32_t role) const {
    return reinterpret_cast<uint32_t (*)(int32_t)>(table_[slot::device_for_role])(role);
}

int32_t OverlayTable::create(const char* key, const char* name, uint64_t& handle) const {
    handle = 0;
    return at<int32_t (*)(const char*, const char*, uint64_t*)>(slot::create_overlay)(key, name, &handle);
}

int32_t OverlayTable::set_width(uint64_t handle, float metres) const {
    return at<int32_t (*)(uint64_t, float)>(slot::set_width)(handle, metres);
}

int32_t OverlayTable::set_alpha(uint64_t handle, float alpha) const {
    return at<int32_t (*)(uint64_t, float)>(slot::set_alpha)(handle, alpha);
}

int32_t OverlayTable::set_transform(uint64_t handle, uint32_t device, const HmdMatrix34& transform) const {
    return at<int32_t (*)(uint64_t, uint32_t, const HmdMatrix34*)>(slot::set_transform_device_relative)(
        handle, device, &transform);
}

int32_t OverlayTable::show(uint64_t handle) const { return at<int32_t (*)(uint64_t)>(slot::show)(handle); }

int32_t OverlayTable::hide(uint64_t handle) const { return at<int32_t (*)(uint64_t)>(slot::hide)(handle); }

int32_t OverlayTable::set_raw(uint64_t handle, void* pixels, uint32_t width, uint32_t height,
                              uint32_t bytes_per_pixel) const {
    // The buffer must hold width * height * bytes_per_pixel bytes: 480 * 320 * 4 = 614400 for a
    // Picture.
    return at<int32_t (*)(uint64_t, void*, uint32_t, uint32_t, uint32_t)>(slot::set_raw)(handle, pixels, width, height,
                                                                                        bytes_per_pixel);
}

}  // namespace brivane::vr
