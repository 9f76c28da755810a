// Started by the client-library test, as a copy of its own in a scratch
// folder: turns the panel on, prints the answer and which client library
// the process mapped, and turns the panel off again.
#include <cstdio>
#include <fstream>
#include <string>

#include "vr/worker.h"

int main() {
    using namespace brivane;
    vr::VrWorkerSlot slot;
    auto on = vr::set_vr_overlay(slot, nullptr, true, "left", {.start_wait = std::chrono::seconds(5)});
    std::printf("%s\n", on.ok() ? "started" : std::string(on.error()).c_str());
    std::ifstream maps("/proc/self/maps");
    std::string line;
    std::string library = "none";
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.ends_with("/libopenvr_api.so")) library = line.substr(slash);
    }
    std::printf("%s\n", library.c_str());
    return vr::set_vr_overlay(slot, nullptr, false, "left").ok() ? 0 : 1;
}
