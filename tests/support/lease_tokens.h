// Lease tokens made the way the service makes them, with keys the test owns.
#pragma once

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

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

    explicit SigningKey(Type type = Type::ed25519) : type_(type) {
        pkey_ = type == Type::ed25519 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")
                                      : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048));
        if (!pkey_) throw std::runtime_error("key generation failed");
    }
    ~SigningKey() { EVP_PKEY_free(pkey_); }
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // The public half as a JSON Web Key.
    Json jwk() const {
        if (type_ == Type::ed25519) {
            unsigned char raw[32];
            size_t len = sizeof raw;
            EVP_PKEY_get_raw_public_key(pkey_, raw, &len);
            return {{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", b64(std::string(reinterpret_cast<char*>(raw), len))}};
        }
        return {{"kty", "RSA"}, {"n", b64(bn(OSSL_PKEY_PARAM_RSA_N))}, {"e", b64(bn(OSSL_PKEY_PARAM_RSA_E))}};
    }

    // header.payload.signature over the given JSON texts (EdDSA or RS256).
    std::string sign(const std::string& header, const std::string& payload) const {
        const std::string input = b64(header) + "." + b64(payload);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        const EVP_MD* md = type_ == Type::ed25519 ? nullptr : EVP_sha256();
        std::vector<unsigned char> sig(512);
        size_t len = sig.size();
        const bool ok = EVP_DigestSignInit(ctx, nullptr, md, nullptr, pkey_) == 1 &&
                        EVP_DigestSign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char*>(input.data()),
                                       input.size()) == 1;
        EVP_MD_CTX_free(ctx);
        if (!ok) throw std::runtime_error("signing failed");
        return input + "." + b64(std::string(reinterpret_cast<char*>(sig.data()), len));
    }

    std::string sign(const Json& header, const Json& payload) const { return sign(header.dump(), payload.dump()); }

    std::string sign(const Json& payload) const {
        const Json header = {{"alg", type_ == Type::ed25519 ? "EdDSA" : "RS256"}, {"typ", "JWT"}};
        return sign(header, payload);
    }

private:
    static std::string b64(const std::string& bytes) { return base64url_encode(bytes); }
    std::string bn(const char* name) const {
        BIGNUM* v = nullptr;
        EVP_PKEY_get_bn_param(pkey_, name, &v);
        std::string out(size_t(BN_num_bytes(v)), '\0');
        BN_bn2bin(v, reinterpret_cast<unsigned char*>(out.data()));
        BN_free(v);
        return out;
    }

    Type type_;
    EVP_PKEY* pkey_ = nullptr;
};

}  // namespace brivane::testing
