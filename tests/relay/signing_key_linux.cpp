// Test signing keys on OpenSSL.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <stdexcept>
#include <vector>

#include "lease_tokens.h"

namespace brivane::testing {

// Owns the key. EVP_PKEY_free accepts null, so this also holds when key generation fails and the
// constructor throws.
struct SigningKey::Impl {
    EVP_PKEY* pkey = nullptr;
    ~Impl() { EVP_PKEY_free(pkey); }

    std::string bn(const char* name) const {
        // Starting from null makes OpenSSL allocate the number, which is freed below.
        BIGNUM* v = nullptr;
        EVP_PKEY_get_bn_param(pkey, name, &v);
        // Sized to the significant bytes, so the big-endian result has no leading zeros: 65537
        // gives the three bytes 01 00 01.
        std::string out(size_t(BN_num_bytes(v)), '\0');
        BN_bn2bin(v, reinterpret_cast<unsigned char*>(out.data()));
        BN_free(v);
        return out;
    }
};

SigningKey::SigningKey(Type type) : type_(type), impl_(std::make_unique<Impl>()) {
    // The bit count is read as a size_t from variable arguments, so the cast is required.
    impl_->pkey = type == Type::ed25519 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")
                                        : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048));
    if (!impl_->pkey) throw std::runtime_error("key generation failed");
}

SigningKey::~SigningKey() = default;

std::string SigningKey::public_x() const {
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(impl_->pkey, raw, &len);
    return std::string(reinterpret_cast<char*>(raw), len);
}

std::string SigningKey::rsa_n() const { return impl_->bn(OSSL_PKEY_PARAM_RSA_N); }
std::string SigningKey::rsa_e() const { return impl_->bn(OSSL_PKEY_PARAM_RSA_E); }

std::string SigningKey::signature(const std::string& input) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 hashes the message itself and takes no digest.
    const EVP_MD* md = type_ == Type::ed25519 ? nullptr : EVP_sha256();
    // Large enough for both kinds, 64 bytes for Ed25519 and 256 for RSA-2048; len then becomes the
    // real size.
    std::vector<unsigned char> sig(512);
    size_t len = sig.size();
    const bool ok = EVP_DigestSignInit(ctx, nullptr, md, nullptr, impl_->pkey) == 1 &&
                    EVP_DigestSign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char*>(input.data()),
                                   input.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("signing failed");
    return std::string(reinterpret_cast<char*>(sig.data()), len);
}

}  // namespace brivane::testing
