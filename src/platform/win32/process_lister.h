// The process lister on Windows, over a Toolhelp snapshot: the name is the
// executable's file name as the system records it, the start time the
// process's creation time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/process_lister.h"

namespace brivane::platform::win32 {

class ToolhelpProcessLister final : public ProcessLister {
public:
    std::vector<ProcessEntry> snapshot() const override;
};

// The full path of a process's image, for code that needs more than the
// file name; nothing when the process cannot be opened.
std::optional<std::filesystem::path> process_image_path(std::uint64_t pid);

}  // namespace brivane::platform::win32
