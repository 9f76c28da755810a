// The scripts the shell gives a web view's documents: the page-facing bridge
// object over the web view's messages, and the wrappers that keep a script
// to the top-level document, or to one document alone.
#pragma once

#include <string>
#include <string_view>

namespace brivane::platform::win32 {

// Runs in every document, frames included: draws the document's own random
// name, defines the bridge object and says hello to the shell. Every message
// it sends carries that name, and it drops a reply or an event that names
// another document.
const std::string& bridge_script();

// Runs `script` in the top-level document only.
std::string top_level_only(std::string_view script);

// The script for ExecuteScript: evaluates to "ran", "threw", or "gone" when
// `document` is not empty and the page is not the document of that name.
std::string checked_script(std::string_view script, std::string_view document);
inline constexpr std::string_view script_ran = "\"ran\"";

}  // namespace brivane::platform::win32
