// Lease tokens made the way the service makes them, with keys the test owns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/base64.h"
#include "common/json.h"

namespace brivane::testing {

// The claims of a start lease that verifies at `now` for `origin`.
inline Json start_lease_claims(const std::string& origin, uint64_t now) {
    return {{"iss", origin},
            {"aud", "brivane-node"},
            {"sub", "user-42"},
            {"userId", "user-42"},
            {"nodeId", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"},
            {"jti", "0b5e8f3c-2a71-4c6e-9d10-7e3f5a6b8c9d"},
            {"iat", now - 10},
            {"exp", now + 3600},
            {"scopes", {"relay:turn"}},
            {"max_bandwidth", "10mbps"},
            {"max_bandwidth_bps", 10000000}};
}

class SigningKey {
public:
    enum class Type { ed25519, rsa };

    explicit SigningKey(Type type = Type::ed25519);
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // The public half as a JSON Web Key.
    Json jwk() const {
        if (type_ == Type::ed25519) return {{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", b64(public_x())}};
        return {{"kty", "RSA"}, {"n", b64(rsa_n())}, {"e", b64(rsa_e())}};
    }

    // header.payload.signature over the given JSON texts (EdDSA or RS256).
    std::string sign(const std::string& header, const std::string& payload) const {
        const std::string input = b64(header) + "." + b64(payload);
        return input + "." + b64(signature(input));
    }

    std::string sign(const Json& header, const Json& payload) const { return sign(header.dump(), payload.dump()); }

    std::string sign(const Json& payload) const {
        const Json header = {{"alg", type_ == Type::ed25519 ? "EdDSA" : "RS256"}, {"typ", "JWT"}};
        return sign(header, payload);
    }

private:
    static std::string b64(const std::string& bytes) { return base64url_encode(bytes); }
    // Each system's crypto library does these (signing_key_*.cpp).
    std::string public_x() const;
    std::string rsa_n() const;
    std::string rsa_e() const;
    std::string signature(const std::string& input) const;

    struct Impl;
    Type type_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace brivane::testing
