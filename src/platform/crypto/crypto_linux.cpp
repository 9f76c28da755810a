// The crypto door on OpenSSL.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include "platform/crypto/crypto.h"

namespace brivane::crypto {

// Owns the EVP_PKEY and frees it once; copying is deleted because two owners would free it twice.
// The flag records the kind at import, so that verify_ed25519 can turn other keys away.
class PublicKey {
public:
    PublicKey(EVP_PKEY* pkey, bool ed25519) : pkey(pkey), ed25519(ed25519) {}
    ~PublicKey() { EVP_PKEY_free(pkey); }
    PublicKey(const PublicKey&) = delete;
    PublicKey& operator=(const PublicKey&) = delete;

    EVP_PKEY* const pkey;
    const bool ed25519;
};

void PublicKeyDelete::operator()(PublicKey* key) const { delete key; }

namespace {

// N must be the full length of md's digest, because EVP_Digest writes that many bytes whatever the
// size of out.
template <size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, ByteSpan data) {
    std::array<std::uint8_t, N> out{};
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    return out;
}

// These deleters let unique_ptr release each OpenSSL object on every early return.
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct BldFree {
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};

// Takes ownership of pkey. OpenSSL keeps its errors in a queue for each thread, and an entry left
// by a failed import could be mistaken for the failure of a later, unrelated call. That is why
// failing importers return through wrap(nullptr) as well.
PublicKeyPtr wrap(EVP_PKEY* pkey, bool ed25519 = false) {
    ERR_clear_error();
    if (!pkey) return nullptr;
    return PublicKeyPtr(new PublicKey(pkey, ed25519));
}

// The caller owns the key returned. The builder only refers to the strings and numbers pushed into
// it, so they must live until OSSL_PARAM_BLD_to_param has copied them here.
EVP_PKEY* from_params(const char* type, OSSL_PARAM_BLD* bld) {
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
    EVP_PKEY* pkey = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) return nullptr;
    return pkey;
}

}  // namespace

bool random_bytes(std::span<std::uint8_t> out) {
    // RAND_bytes returns 1 only on success; an empty span succeeds without calling it.
    return out.empty() || RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::array<std::uint8_t, 16> md5(ByteSpan data) { return digest<16>(EVP_md5(), data); }
std::array<std::uint8_t, 20> sha1(ByteSpan data) { return digest<20>(EVP_sha1(), data); }
std::array<std::uint8_t, 32> sha256(ByteSpan data) { return digest<32>(EVP_sha256(), data); }

std::array<std::uint8_t, 20> hmac_sha1(ByteSpan key, ByteSpan data) {
    std::array<std::uint8_t, 20> out{};
    unsigned n = 0;
    // An empty span may have a null pointer, and OpenSSL's HMAC_Init_ex reads a null key as a
    // request to keep the previous one. A real address with length zero states an empty key
    // plainly.
    static const std::uint8_t empty = 0;
    HMAC(EVP_sha1(), key.empty() ? &empty : key.data(), static_cast<int>(key.size()), data.data(), data.size(),
         out.data(), &n);
    return out;
}

bool equal_constant_time(ByteSpan a, ByteSpan b) {
    // Sizes are compared first, which keeps CRYPTO_memcmp inside both spans. Only the contents are
    // compared in constant time; a difference in length shows at once.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

PublicKeyPtr import_ec_key(Curve curve, ByteSpan x, ByteSpan y) {
    const char* group = curve == Curve::p256 ? "prime256v1" : curve == Curve::p384 ? "secp384r1" : "secp521r1";
    // Coordinates have the full width of the field: 521 bits round up to 66 bytes. One whose
    // leading zero bytes were dropped is refused.
    const size_t size = curve == Curve::p256 ? 32 : curve == Curve::p384 ? 48 : 66;
    if (x.size() != size || y.size() != size) return nullptr;
    // The uncompressed point format is the byte 4, then x, then y: 65 bytes for P-256. OpenSSL
    // rejects a point off the curve when it builds the key.
    std::basic_string<std::uint8_t> point(1, 0x04);
    point.append(x.begin(), x.end()).append(y.begin(), y.end());
    std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
    if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()))
        return wrap(nullptr);
    return wrap(from_params("EC", bld.get()));
}

PublicKeyPtr import_rsa_key(ByteSpan n, ByteSpan e) {
    if (n.empty() || e.empty()) return nullptr;
    // BN_bin2bn reads the bytes as one unsigned big-endian number, so 01 00 01 becomes 65537.
    auto bn = [](ByteSpan s) {
        return std::unique_ptr<BIGNUM, BnFree>(BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
    };
    auto bn_n = bn(n), bn_e = bn(e);
    std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
    if (!bn_n || !bn_e || !bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()))
        return wrap(nullptr);
    return wrap(from_params("RSA", bld.get()));
}

PublicKeyPtr import_edwards_key(Edwards curve, ByteSpan x) {
    const bool ed25519 = curve == Edwards::ed25519;
    // Raw public keys are 32 bytes for Ed25519 and 57 for Ed448. An Ed448 key is imported with its
    // flag false, so it never verifies anything here.
    if (x.size() != (ed25519 ? 32u : 57u)) return nullptr;
    return wrap(EVP_PKEY_new_raw_public_key(ed25519 ? EVP_PKEY_ED25519 : EVP_PKEY_ED448, nullptr, x.data(), x.size()),
                ed25519);
}

bool verify_ed25519(const PublicKey& key, ByteSpan message, ByteSpan signature) {
    if (!key.ed25519 || signature.size() != 64) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) return false;
    // No digest is named because Ed25519 hashes the message itself, which is also why the whole
    // message goes in with a single call.
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key.pkey) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    // A signature that does not match can leave errors in the queue; they are cleared for the same
    // reason as in wrap.
    ERR_clear_error();
    return ok;
}

}  // namespace brivane::crypto
