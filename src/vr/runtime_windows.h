// Where the client library is looked for on Windows: full paths only, so
// that neither the current folder nor PATH can put a library in its place.
#pragma once

#include <filesystem>
#include <vector>

namespace brivane::vr {

// Beside the executable, then each runtime folder of the OpenVR paths file
// under LOCALAPPDATA, in the order they are tried.
std::vector<std::filesystem::path> windows_library_paths();

}  // namespace brivane::vr
