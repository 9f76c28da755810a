// The asset protocol: the embedded pages served to the web views under the
// shell's own scheme, each with its content policy.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/assets.h"

namespace brivane::platform::gtk {

// Registers the scheme on the context; `assets` must outlive it.
void register_asset_scheme(WebKitWebContext* context, const AssetServer& assets);

}  // namespace brivane::platform::gtk
