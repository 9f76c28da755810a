// The user's preferences record, as the page edits it.
#pragma once

#include <string>

namespace brivane::app {

struct Preferences {
    bool presence = false;
    bool vr_detection = false;
    bool auto_vr_audio = false;
    bool shortcuts = false;
    std::string ptt = "Control+Shift+Space";
    std::string mute = "Control+Shift+KeyM";
    std::string deafen = "Control+Shift+KeyD";

    bool operator==(const Preferences&) const = default;
};

}  // namespace brivane::app
