// The inside of a lease verification key, shared by the key reader and the
// token verifier.
#pragma once

#include <string>

#include "platform/crypto/crypto.h"
#include "relay/lease.h"

namespace brivane::relay {

class LeaseKey {
public:
    enum class Kind { ec, rsa, oct, ed25519, ed448 };

    LeaseKey(Kind kind, crypto::PublicKeyPtr key, std::string secret = {})
        : kind_(kind), key_(std::move(key)), secret_(std::move(secret)) {}

    Kind kind() const { return kind_; }
    const crypto::PublicKey* key() const { return key_.get(); }  // null for oct keys

private:
    Kind kind_;
    crypto::PublicKeyPtr key_;
    std::string secret_;  // oct keys only
};

}  // namespace brivane::relay
