// A certificate that the web views trust for some hosts besides the system's
// own: test and demo builds use it for the local stand-in service.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace brivane::platform::gtk {

// Silently trusts nothing when the PEM text does not hold a certificate.
void trust_certificate(WebKitWebContext* context, const std::string& pem, const std::vector<std::string>& hosts);

}  // namespace brivane::platform::gtk
