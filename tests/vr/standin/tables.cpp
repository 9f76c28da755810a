// The stand-in's function tables, slot for slot as the published SDK 2.15.6
// lays out "FnTable:IVRSystem_026" and "FnTable:IVROverlay_028". A slot the
// panel has no business calling records its function's name and answers
// zero, so a call through a wrong index shows in the record as the wrong
// function instead of landing on the right one by luck.
#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "tables.h"

namespace brivane::standin {
namespace {

// The shapes that the tables pass by value; every other structure goes by
// pointer and stays opaque here.
struct Matrix34 {
    // Three rows of four floats, 48 bytes, returned by value from slots such as
    // GetEyeToHeadTransform. The caller sets aside room for the result by this size, so the shape
    // has to match what it expects even though these slots only hand back zeros.
    float m[3][4];
};
struct Matrix44 {
    // Sixteen floats, 64 bytes. It is returned by value from GetProjectionMatrix and is elsewhere
    // only pointed at, by the foveation slot.
    float m[4][4];
};
struct Vector2 {
    // Two floats, 8 bytes, taken by value in GetTransformForOverlayCoordinates. An argument of
    // another size there could shift the ones after it, here the Matrix34 pointer.
    float v[2];
};
struct Rect2 {
    // Two corners make 16 bytes, passed by value to SetKeyboardPositionForOverlay.
    Vector2 top_left, bottom_right;
};
// Returned by value from GetHiddenAreaMesh. Value-initialised, it is a null vertex pointer with a
// count of zero, an empty mesh that a caller can walk without reading anything.
struct Mesh {
    const Vector2* vertices;
    uint32_t triangles;
};
// From here to Texture the types are declared but never defined, which is enough for pointers.
// Naming one by value in a slot's signature stops the build, a sign that its layout has to be
// spelled out above first.
struct Pose;
struct Event;
struct ControllerState;
struct Distortion;
struct DistortionPoint;
struct Vulkan;
struct Bounds;
struct Projection;
struct IntersectionParams;
struct IntersectionResults;
struct MaskPrimitive;
struct Texture;

// Enumerations travel as 32-bit integers, overlay handles as 64-bit ones.
using Enum = int32_t;
using Handle = uint64_t;
using Error = int32_t;

// Carries a string literal as a template argument, which a plain character pointer cannot do. N is
// deduced from the literal and counts the terminator, so "HideOverlay" with its 11 letters gives N
// = 12.
template <std::size_t N>
struct Name {
    // Has to stay public: a class type used as a template parameter may have no private members.
    // Its contents are part of the template argument, so two different names make two different
    // types.
    char text[N];
    // Left non-explicit so that a bare literal can stand in the angle brackets of unused<"...">.
    // It copies all N characters, the terminator included, so text can be read as an ordinary C
    // string.
    constexpr Name(const char (&s)[N]) { std::copy_n(s, N, text); }
};

// Only declared. The specialization below accepts function types written as R(A...), and anything
// else given as the signature fails to compile here instead of becoming a slot of the wrong shape.
template <Name name, class Signature>
struct Unused;

// Splits a signature such as bool(uint32_t) into its result R and its arguments A..., so one
// definition serves every unused slot, whatever it takes and returns.
template <Name name, class R, class... A>
struct Unused<name, R(A...)> {
    // Static, so its address is a plain function pointer with no hidden object argument, as a C
    // function table needs. The arguments are unnamed and ignored: a caller's output pointers are
    // not written to, and its variables keep what they held before the call.
    static R call(A...) {
        note(name.text);
        // Decided at compile time, because a void slot has no value to make. For the others R{} is
        // false, 0, a null pointer or an all-zero matrix; a slot returning const char* therefore
        // hands back null, not an empty string.
        if constexpr (!std::is_void_v<R>) return R{};
    }
};

// Gives the address of the one function made for this name and signature. HideKeyboard and
// CloseMessageOverlay share the signature void(), yet get separate functions because the name is a
// template argument too, and so each records its own line.
template <Name name, class Signature>
void* unused() {
    // Function pointers of many types have to share one array, so the type is erased here. The
    // caller must cast a slot back to the right signature before calling it; nothing checks that
    // at run time.
    return reinterpret_cast<void*>(&Unused<name, Signature>::call);
}

// Erases the type of a scripted function from tables.h in the same way. The compiler does not
// compare that function with the slot it is placed in, so its parameters must be kept in step with
// the published function named in the comment beside it.
template <class F>
void* used(F* f) {
    return reinterpret_cast<void*>(f);
}

// The position in this list is the index a caller uses, so the order is the contract: the groups
// are only for reading, and an entry may not be moved or sorted. Counting from 0, the twelve
// display slots take 0 to 11, tracking begins at 12, and device_for_role lands on 18.
void* const system_slots[] = {
    // the display
    unused<"GetRecommendedRenderTargetSize", void(uint32_t*, uint32_t*)>(),
    unused<"GetProjectionMatrix", Matrix44(Enum, float, float)>(),
    unused<"GetProjectionRaw", void(Enum, float*, float*, float*, float*)>(),
    unused<"ComputeDistortion", bool(Enum, float, float, Distortion*)>(),
    unused<"ComputeDistortionSet", bool(Enum, uint32_t, bool, uint32_t, const DistortionPoint*, DistortionPoint*)>(),
    unused<"GetEyeToHeadTransform", Matrix34(Enum)>(),
    unused<"GetTimeSinceLastVsync", bool(float*, uint64_t*)>(),
    unused<"GetD3D9AdapterIndex", int32_t()>(),
    unused<"GetDXGIOutputInfo", void(int32_t*)>(),
    unused<"GetOutputDevice", void(uint64_t*, Enum, Vulkan*)>(),
    unused<"IsDisplayOnDesktop", bool()>(),
    unused<"SetDisplayVisibility", bool(bool)>(),
    // tracking
    unused<"GetDeviceToAbsoluteTrackingPose", void(Enum, float, Pose*, uint32_t)>(),
    unused<"GetSeatedZeroPoseToStandingAbsoluteTrackingPose", Matrix34()>(),
    unused<"GetRawZeroPoseToStandingAbsoluteTrackingPose", Matrix34()>(),
    unused<"GetSortedTrackedDeviceIndicesOfClass", uint32_t(Enum, uint32_t*, uint32_t, uint32_t)>(),
    unused<"GetTrackedDeviceActivityLevel", Enum(uint32_t)>(),
    unused<"ApplyTransform", void(Pose*, const Pose*, const Matrix34*)>(),
    used(&device_for_role),  // GetTrackedDeviceIndexForControllerRole
    unused<"GetControllerRoleForTrackedDeviceIndex", Enum(uint32_t)>(),
    // device properties
    unused<"GetTrackedDeviceClass", Enum(uint32_t)>(),
    unused<"IsTrackedDeviceConnected", bool(uint32_t)>(),
    unused<"GetBoolTrackedDeviceProperty", bool(uint32_t, Enum, Enum*)>(),
    unused<"GetFloatTrackedDeviceProperty", float(uint32_t, Enum, Enum*)>(),
    unused<"GetInt32TrackedDeviceProperty", int32_t(uint32_t, Enum, Enum*)>(),
    unused<"GetUint64TrackedDeviceProperty", uint64_t(uint32_t, Enum, Enum*)>(),
    unused<"GetMatrix34TrackedDeviceProperty", Matrix34(uint32_t, Enum, Enum*)>(),
    unused<"GetArrayTrackedDeviceProperty", uint32_t(uint32_t, Enum, uint32_t, void*, uint32_t, Enum*)>(),
    unused<"GetStringTrackedDeviceProperty", uint32_t(uint32_t, Enum, char*, uint32_t, Enum*)>(),
    unused<"GetPropErrorNameFromEnum", const char*(Enum)>(),
    // events
    unused<"PollNextEvent", bool(Event*, uint32_t)>(),
    unused<"PollNextEventWithPose", bool(Enum, Event*, uint32_t, Pose*)>(),
    unused<"PollNextEventWithPoseAndOverlays", bool(Enum, Event*, uint32_t, Pose*, Handle*)>(),
    unused<"GetEventTypeNameFromEnum", const char*(Enum)>(),
    // rendering helpers
    unused<"GetHiddenAreaMesh", Mesh(Enum, Enum)>(),
    unused<"GetEyeTrackedFoveationCenter", bool(Vector2*, Vector2*)>(),
    unused<"GetEyeTrackedFoveationCenterForProjection", bool(const Matrix44*, Vector2*)>(),
    // controllers
    unused<"GetControllerState", bool(uint32_t, ControllerState*, uint32_t)>(),
    unused<"GetControllerStateWithPose", bool(Enum, uint32_t, ControllerState*, uint32_t, Pose*)>(),
    unused<"TriggerHapticPulse", void(uint32_t, uint32_t, unsigned short)>(),
    unused<"GetButtonIdNameFromEnum", const char*(Enum)>(),
    unused<"GetControllerAxisTypeNameFromEnum", const char*(Enum)>(),
    unused<"IsInputAvailable", bool()>(),
    unused<"IsSteamVRDrawingControllers", bool()>(),
    unused<"ShouldApplicationPause", bool()>(),
    unused<"ShouldApplicationReduceRenderingWork", bool()>(),
    // firmware, the application's life, the runtime
    unused<"PerformFirmwareUpdate", Enum(uint32_t)>(),
    unused<"AcknowledgeQuit_Exiting", void()>(),
    unused<"GetAppContainerFilePaths", uint32_t(char*, uint32_t)>(),
    unused<"GetRuntimeVersion", const char*()>(),
    unused<"SetSDKVersion", Enum(uint32_t, uint32_t, uint32_t)>(),
};
// Catches a slot dropped or added by mistake, which would shift every later index. It checks only
// the count, with valid indices 0 to 50; two entries swapped still pass, so the order has to be
// compared by eye.
static_assert(std::size(system_slots) == 51);

// Indexed by position like the system table. Counting from 0, the scripted slots are
// create_overlay at 1, set_alpha at 16, set_width at 22, set_transform at 35, show at 43, hide at
// 44 and set_raw at 62. If one is moved, a caller using the published index reaches a neighbour,
// whose name then turns up in the record.
void* const overlay_slots[] = {
    // overlays: finding, making, naming
    unused<"FindOverlay", Error(const char*, Handle*)>(),
    used(&create_overlay),  // CreateOverlay
    unused<"CreateSubviewOverlay", Error(Handle, const char*, const char*, Handle*)>(),
    unused<"DestroyOverlay", Error(Handle)>(),
    unused<"GetOverlayKey", uint32_t(Handle, char*, uint32_t, Error*)>(),
    unused<"GetOverlayName", uint32_t(Handle, char*, uint32_t, Error*)>(),
    unused<"SetOverlayName", Error(Handle, const char*)>(),
    unused<"GetOverlayImageData", Error(Handle, void*, uint32_t, uint32_t*, uint32_t*)>(),
    unused<"GetOverlayErrorNameFromEnum", const char*(Error)>(),
    // how an overlay is drawn
    unused<"SetOverlayRenderingPid", Error(Handle, uint32_t)>(),
    unused<"GetOverlayRenderingPid", uint32_t(Handle)>(),
    unused<"SetOverlayFlag", Error(Handle, Enum, bool)>(),
    unused<"GetOverlayFlag", Error(Handle, Enum, bool*)>(),
    unused<"GetOverlayFlags", Error(Handle, uint32_t*)>(),
    unused<"SetOverlayColor", Error(Handle, float, float, float)>(),
    unused<"GetOverlayColor", Error(Handle, float*, float*, float*)>(),
    used(&set_alpha),  // SetOverlayAlpha
    unused<"GetOverlayAlpha", Error(Handle, float*)>(),
    unused<"SetOverlayTexelAspect", Error(Handle, float)>(),
    unused<"GetOverlayTexelAspect", Error(Handle, float*)>(),
    unused<"SetOverlaySortOrder", Error(Handle, uint32_t)>(),
    unused<"GetOverlaySortOrder", Error(Handle, uint32_t*)>(),
    used(&set_width),  // SetOverlayWidthInMeters
    unused<"GetOverlayWidthInMeters", Error(Handle, float*)>(),
    unused<"SetOverlayCurvature", Error(Handle, float)>(),
    unused<"GetOverlayCurvature", Error(Handle, float*)>(),
    unused<"SetOverlayPreCurvePitch", Error(Handle, float)>(),
    unused<"GetOverlayPreCurvePitch", Error(Handle, float*)>(),
    unused<"SetOverlayTextureColorSpace", Error(Handle, Enum)>(),
    unused<"GetOverlayTextureColorSpace", Error(Handle, Enum*)>(),
    unused<"SetOverlayTextureBounds", Error(Handle, const Bounds*)>(),
    unused<"GetOverlayTextureBounds", Error(Handle, Bounds*)>(),
    // where an overlay is
    unused<"GetOverlayTransformType", Error(Handle, Enum*)>(),
    unused<"SetOverlayTransformAbsolute", Error(Handle, Enum, const Matrix34*)>(),
    unused<"GetOverlayTransformAbsolute", Error(Handle, Enum*, Matrix34*)>(),
    used(&set_transform),  // SetOverlayTransformTrackedDeviceRelative
    unused<"GetOverlayTransformTrackedDeviceRelative", Error(Handle, uint32_t*, Matrix34*)>(),
    unused<"SetOverlayTransformTrackedDeviceComponent", Error(Handle, uint32_t, const char*)>(),
    unused<"GetOverlayTransformTrackedDeviceComponent", Error(Handle, uint32_t*, char*, uint32_t)>(),
    unused<"SetOverlayTransformCursor", Error(Handle, const Vector2*)>(),
    unused<"GetOverlayTransformCursor", Error(Handle, Vector2*)>(),
    unused<"SetOverlayTransformProjection", Error(Handle, Enum, const Matrix34*, const Projection*, Enum)>(),
    unused<"SetSubviewPosition", Error(Handle, float, float)>(),
    used(&show),  // ShowOverlay
    used(&hide),  // HideOverlay
    unused<"IsOverlayVisible", bool(Handle)>(),
    unused<"GetTransformForOverlayCoordinates", Error(Handle, Enum, Vector2, Matrix34*)>(),
    unused<"WaitFrameSync", Error(uint32_t)>(),
    // input
    unused<"PollNextOverlayEvent", bool(Handle, Event*, uint32_t)>(),
    unused<"GetOverlayInputMethod", Error(Handle, Enum*)>(),
    unused<"SetOverlayInputMethod", Error(Handle, Enum)>(),
    unused<"GetOverlayMouseScale", Error(Handle, Vector2*)>(),
    unused<"SetOverlayMouseScale", Error(Handle, const Vector2*)>(),
    unused<"ComputeOverlayIntersection", bool(Handle, const IntersectionParams*, IntersectionResults*)>(),
    unused<"IsHoverTargetOverlay", bool(Handle)>(),
    unused<"SetOverlayIntersectionMask", Error(Handle, MaskPrimitive*, uint32_t, uint32_t)>(),
    unused<"TriggerLaserMouseHapticVibration", Error(Handle, float, float, float)>(),
    unused<"SetOverlayCursor", Error(Handle, Handle)>(),
    unused<"SetOverlayCursorPositionOverride", Error(Handle, const Vector2*)>(),
    unused<"ClearOverlayCursorPositionOverride", Error(Handle)>(),
    // pictures
    unused<"SetOverlayTexture", Error(Handle, const Texture*)>(),
    unused<"ClearOverlayTexture", Error(Handle)>(),
    used(&set_raw),  // SetOverlayRaw
    unused<"SetOverlayFromFile", Error(Handle, const char*)>(),
    unused<"GetOverlayTexture",
           Error(Handle, void**, void*, uint32_t*, uint32_t*, uint32_t*, Enum*, Enum*, Bounds*)>(),
    unused<"ReleaseNativeOverlayHandle", Error(Handle, void*)>(),
    unused<"GetOverlayTextureSize", Error(Handle, uint32_t*, uint32_t*)>(),
    // the dashboard
    unused<"CreateDashboardOverlay", Error(const char*, const char*, Handle*, Handle*)>(),
    unused<"IsDashboardVisible", bool()>(),
    unused<"IsActiveDashboardOverlay", bool(Handle)>(),
    unused<"SetDashboardOverlaySceneProcess", Error(Handle, uint32_t)>(),
    unused<"GetDashboardOverlaySceneProcess", Error(Handle, uint32_t*)>(),
    unused<"ShowDashboard", void(const char*)>(),
    unused<"GetPrimaryDashboardDevice", uint32_t()>(),
    // the keyboard and message boxes
    unused<"ShowKeyboard", Error(Enum, Enum, uint32_t, const char*, uint32_t, const char*, uint64_t)>(),
    unused<"ShowKeyboardForOverlay",
           Error(Handle, Enum, Enum, uint32_t, const char*, uint32_t, const char*, uint64_t)>(),
    unused<"GetKeyboardText", uint32_t(char*, uint32_t)>(),
    unused<"HideKeyboard", void()>(),
    unused<"SetKeyboardTransformAbsolute", void(Enum, const Matrix34*)>(),
    unused<"SetKeyboardPositionForOverlay", void(Handle, Rect2)>(),
    unused<"ShowMessageOverlay",
           Enum(const char*, const char*, const char*, const char*, const char*, const char*)>(),
    unused<"CloseMessageOverlay", void()>(),
};
// The last valid index is 81, CloseMessageOverlay.
static_assert(std::size(overlay_slots) == 82);

}  // namespace

// The arrays are private to this source file, and these two functions are the way to them. They
// return a pointer to the first slot without its length; the arrays live as long as the library
// stays loaded, so the caller frees nothing.
void* const* system_table() { return system_slots; }
void* const* overlay_table() { return overlay_slots; }

}  // namespace brivane::standin
