// The call state the page pushes: what the call window and the wrist panel
// show. Plain data; the strict reader and writer live with the commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brivane {

struct OverlayState {
    std::string room;
    std::optional<uint32_t> ping;
    bool muted = false;
    bool deafened = false;
    std::vector<std::string> speakers;
    std::optional<std::string> notice;

    bool operator==(const OverlayState&) const = default;
};

}  // namespace brivane
