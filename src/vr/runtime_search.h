// Where the VR client library may be, in the order it is tried. The system's
// loader gives the places and the file name; what the OpenVR paths file says
// is read here, the same way on every system.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brivane::vr {

// A paths file longer than this is not read.
inline constexpr std::size_t paths_file_limit = 64 * 1024;

struct LibraryPlaces {
    std::string file_name;             // the library's file name
    std::filesystem::path beside;      // the executable's folder; empty when unknown
    std::filesystem::path paths_file;  // the OpenVR paths file; empty when there is none
    std::filesystem::path in_runtime;  // the library's folder inside a runtime folder
};

// The runtime folders that the paths file lists, first first: absolute paths
// only. Nothing for a file that is missing, unreadable, too long or not a
// JSON object with a `runtime` array.
std::vector<std::filesystem::path> runtime_folders(const std::filesystem::path& paths_file);

// Beside the executable, the bare name (the loader's own search), then the
// library inside each runtime folder of the paths file. UTF-8 on every system.
std::vector<std::string> library_candidates(const LibraryPlaces& places);

}  // namespace brivane::vr
