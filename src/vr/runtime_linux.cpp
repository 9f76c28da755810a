// The client library on Linux: dlopen, with SteamVR's runtime folders from
// the OpenVR paths file under the user's configuration folder.
#include <dlfcn.h>

#include <cstdlib>
#include <system_error>

#include "vr/runtime.h"
#include "vr/runtime_search.h"

namespace brivane::vr {
namespace {

std::filesystem::path executable_folder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

std::filesystem::path absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return {};
    std::filesystem::path path(value);
    return path.is_absolute() ? path : std::filesystem::path();
}

std::filesystem::path paths_file() {
    auto config = absolute_variable("XDG_CONFIG_HOME");
    if (config.empty()) {
        const auto home = absolute_variable("HOME");
        if (home.empty()) return {};
        config = home / ".config";
    }
    return config / "openvr" / "openvrpaths.vrpath";
}

}  // namespace

bool Runtime::find(Runtime& out) {
    const LibraryPlaces places{
        .file_name = "libopenvr_api.so",
        .beside = executable_folder(),
        .paths_file = paths_file(),
        .in_runtime = "bin/linux64",
    };
    for (const auto& candidate : library_candidates(places)) {
        // Never closed once used: the runtime's client may keep threads of its own.
        void* library = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library && out.bind(library, [](void* lib, const char* name) { return ::dlsym(lib, name); })) return true;
        if (library) ::dlclose(library);
    }
    return false;
}

}  // namespace brivane::vr
