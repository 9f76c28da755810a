/*
 * Parses one PEM certificate and has the web context accept it for each listed host, one exception
 * per host.
 */
#include "platform/gtk/tls_trust.h"

#include "platform/gtk/glib_ptr.h"

namespace brivane::platform::gtk {

void trust_certificate(WebKitWebContext* context, const std::string& pem, const std::vector<std::string>& hosts) {
    if (pem.empty()) return;
    GErrorHolder err;
    // Length -1 makes GLib read up to the terminating NUL.
    GRef<GTlsCertificate> cert(g_tls_certificate_new_from_pem(pem.c_str(), -1, err.out()));
    if (!cert) return;
    for (const auto& host : hosts) webkit_web_context_allow_tls_certificate_for_host(context, cert.get(), host.c_str());
}

}  // namespace brivane::platform::gtk
