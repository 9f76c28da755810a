// The name a thread shows in the system's tools, set by the thread itself.
#pragma once

namespace brivane::vr {

// ASCII; the system may keep only its first 15 bytes (Linux does).
void name_this_thread(const char* name);

}  // namespace brivane::vr
