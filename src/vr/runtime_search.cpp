#include "vr/runtime_search.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "common/json.h"

namespace brivane::vr {
namespace {

std::optional<std::string> read_limited(const std::filesystem::path& file) {
    std::error_code ec;
    // A FIFO or a device would block the worker or never end.
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(paths_file_limit + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    if (in.bad()) return std::nullopt;
    text.resize(std::size_t(in.gcount()));
    if (text.size() > paths_file_limit) return std::nullopt;
    return text;
}

}  // namespace

std::vector<std::filesystem::path> runtime_folders(const std::filesystem::path& paths_file) {
    std::vector<std::filesystem::path> folders;
    if (paths_file.empty()) return folders;
    const auto text = read_limited(paths_file);
    if (!text) return folders;
    const auto json = parse_json_strict(*text);
    if (!json || !json->is_object()) return folders;
    const auto runtime = json->find("runtime");
    if (runtime == json->end() || !runtime->is_array()) return folders;
    for (const auto& entry : *runtime) {
        if (!entry.is_string()) continue;
        const auto& name = entry.get_ref<const std::string&>();
        // A relative folder would depend on where we were started from.
        // The file is UTF-8; a narrow path would be read in the ANSI code page on Windows.
        std::filesystem::path folder(std::u8string(name.begin(), name.end()));
        if (name.find('\0') != std::string::npos || !folder.is_absolute()) continue;
        folders.push_back(std::move(folder));
    }
    return folders;
}

std::vector<std::string> library_candidates(const LibraryPlaces& places) {
    auto text = [](const std::filesystem::path& path) {
        const auto u8 = path.u8string();
        return std::string(u8.begin(), u8.end());
    };
    std::vector<std::string> candidates;
    if (!places.beside.empty()) candidates.push_back(text(places.beside / places.file_name));
    candidates.push_back(places.file_name);
    for (const auto& folder : runtime_folders(places.paths_file))
        candidates.push_back(text(folder / places.in_runtime / places.file_name));
    return candidates;
}

}  // namespace brivane::vr
