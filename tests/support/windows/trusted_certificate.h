// The build's development certificate in the user's Root store, which
// WinHTTP trusts: what the test stand-ins serve with.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "brivane/build_settings.h"

namespace brivane::fixture {

// Once per process; throws when the store refuses it.
inline void trust_build_certificate() {
    static const bool done = [] {
        const std::string_view pem = settings::dev_certificate;
        DWORD size = 0;
        if (!CryptStringToBinaryA(pem.data(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                                  nullptr))
            return false;
        std::string der(size, '\0');
        if (!CryptStringToBinaryA(pem.data(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER,
                                  reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr))
            return false;
        HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        if (!root) return false;
        const bool added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                                            reinterpret_cast<const BYTE*>(der.data()), size,
                                                            CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        CertCloseStore(root, 0);
        return added;
    }();
    if (!done) throw std::runtime_error("cannot trust the build's certificate");
}

}  // namespace brivane::fixture
