// The VR client library, loaded at run time: its four exports and the slots
// of the system and overlay function tables that the panel uses. Only the VR
// worker thread calls into it.
#pragma once

#include <cstdint>

namespace brivane::vr {

inline constexpr int32_t application_overlay = 2;
inline constexpr int32_t role_left_hand = 1;
inline constexpr int32_t role_right_hand = 2;
inline constexpr uint32_t invalid_device = 0xFFFFFFFFu;

inline constexpr const char* system_version = "IVRSystem_026";
inline constexpr const char* system_table_version = "FnTable:IVRSystem_026";
inline constexpr const char* overlay_table_version = "FnTable:IVROverlay_028";

// Indices in the function tables as the SDK that publishes these versions
// (2.15.6) lays them out: the system table has 51 slots, the overlay table
// 82. The system table moved every slot from 4 on down by one against its
// older versions, so an index taken from those calls the wrong function.
namespace slot {
inline constexpr int device_for_role = 18;
inline constexpr int create_overlay = 1;
inline constexpr int set_alpha = 16;
inline constexpr int set_width = 22;
inline constexpr int set_transform_device_relative = 35;
inline constexpr int show = 43;
inline constexpr int hide = 44;
inline constexpr int set_raw = 62;
}  // namespace slot

// Three rows of four, row-major; the last column is the translation.
struct HmdMatrix34 {
    float m[3][4];
};
static_assert(sizeof(HmdMatrix34) == 48);

// The library's exports. The library stays loaded once found.
class Runtime {
public:
    // The process's library, the first of the candidates that loads with
    // the four exports; nothing while none does (a later call tries again).
    static const Runtime* load();

    // The connection error; 0 when connected.
    int32_t init(int32_t application_type) const;
    void shutdown() const;
    bool interface_valid(const char* version) const;
    // A function table; null, with error set or not, when there is none.
    void* const* table(const char* version, int32_t& error) const;

private:
    // The system's search: the first candidate that loads with the four
    // exports, into out; false when none does.
    static bool find(Runtime& out);
    // Takes the four exports of a loaded library through the system's
    // lookup; false when one is missing.
    bool bind(void* library, void* (*lookup)(void* library, const char* name));

    using InitFn = uint32_t (*)(int32_t*, int32_t, const char*);
    using ShutdownFn = void (*)();
    using ValidFn = bool (*)(const char*);
    using InterfaceFn = intptr_t (*)(const char*, int32_t*);
    InitFn init_ = nullptr;
    ShutdownFn shutdown_ = nullptr;
    ValidFn valid_ = nullptr;
    InterfaceFn interface_ = nullptr;
};

class SystemTable {
public:
    explicit SystemTable(void* const* table) : table_(table) {}
    uint32_t device_for_role(int32_t role) const;

private:
    void* const* table_;
};

class OverlayTable {
public:
    explicit OverlayTable(void* const* table) : table_(table) {}
    int32_t create(const char* key, const char* name, uint64_t& handle) const;
    int32_t set_width(uint64_t handle, float metres) const;
    int32_t set_alpha(uint64_t handle, float alpha) const;
    int32_t set_transform(uint64_t handle, uint32_t device, const HmdMatrix34& transform) const;
    int32_t show(uint64_t handle) const;
    int32_t hide(uint64_t handle) const;
    int32_t set_raw(uint64_t handle, void* pixels, uint32_t width, uint32_t height, uint32_t bytes_per_pixel) const;

private:
    template <class Fn>
    Fn at(int index) const {
        return reinterpret_cast<Fn>(table_[index]);
    }
    void* const* table_;
};

}  // namespace brivane::vr
