// A stand-in for the client library with the four exports only: enough to
// tell that the loader found it, and which copy.
#include <cstdint>
#include <cstring>

extern "C" {

__declspec(dllexport) uint32_t VR_InitInternal2(int32_t* error, int32_t, const char*) {
    // Not a code the runtime uses, so that a test knows it is this one.
    if (error) *error = 4242;
    return 0;
}

__declspec(dllexport) void VR_ShutdownInternal() {}

__declspec(dllexport) bool VR_IsInterfaceVersionValid(const char* version) {
    return version && std::strcmp(version, "IVRSystem_026") == 0;
}

__declspec(dllexport) intptr_t VR_GetGenericInterface(const char*, int32_t* error) {
    if (error) *error = 105;
    return 0;
}

}  // extern "C"
