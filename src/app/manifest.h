// The application manifest, compiled in from manifest.json.in.
#pragma once

#include "platform/manifest.h"

namespace brivane::app {

// Parsed once; a manifest that does not read is a build fault and aborts.
const platform::Manifest& app_manifest();

}  // namespace brivane::app
