// The inside of a lease verification key, shared by the key reader and the
// token verifier.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "relay/lease.h"

namespace brivane::relay {

class LeaseKey {
public:
    enum class Kind { ec, rsa, oct, ed25519, ed448 };

    LeaseKey(Kind kind, EVP_PKEY* pkey, std::string secret = {})
        : kind_(kind), pkey_(pkey), secret_(std::move(secret)) {}
    ~LeaseKey() { EVP_PKEY_free(pkey_); }
    LeaseKey(const LeaseKey&) = delete;
    LeaseKey& operator=(const LeaseKey&) = delete;

    Kind kind() const { return kind_; }
    EVP_PKEY* pkey() const { return pkey_; }  // null for oct keys

private:
    Kind kind_;
    EVP_PKEY* pkey_;
    std::string secret_;  // oct keys only
};

}  // namespace brivane::relay
