// The process's peak resident size, and a way to start it afresh, so that a
// test can bound what one piece of work made it take.
#pragma once

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

namespace brivane::fixture {

// Makes the peak equal to the current resident size.
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// VmHWM in bytes; 0 when it cannot be read.
inline std::size_t peak_memory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) != 0) continue;
        std::istringstream fields(line.substr(6));
        std::size_t kib = 0;
        fields >> kib;
        return kib * 1024;
    }
    return 0;
}

inline constexpr std::size_t peak_growth_bound = 16u << 20;

}  // namespace brivane::fixture
