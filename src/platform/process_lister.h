// Lists the running processes: for each one that can be described, the file
// name of the executable it runs and when it started. Every call takes a new
// snapshot; nothing is remembered between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brivane::platform {

struct ProcessEntry {
    std::uint64_t pid = 0;
    // The executable's file name as the system gives it: bytes, not checked
    // as text, case kept. No directory part.
    std::string name;
    // Whole seconds since the Unix epoch.
    std::uint64_t start_seconds = 0;
};

class ProcessLister {
public:
    virtual ~ProcessLister() = default;
    // A process that ends or cannot be read while the list is taken is left
    // out; listing itself does not fail.
    virtual std::vector<ProcessEntry> snapshot() const = 0;
};

}  // namespace brivane::platform
