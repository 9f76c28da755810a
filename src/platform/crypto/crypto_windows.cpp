// The crypto door on Windows: CNG for random bytes, digests and the MAC;
// libgcrypt for the public keys, since CNG has no Edwards curves.
#include <windows.h>
#include <bcrypt.h>
#include <gcrypt.h>

#include <mutex>
#include <vector>

#include "platform/crypto/crypto.h"

namespace brivane::crypto {

// Only Edwards keys keep their bytes. An EC or RSA object just records that the numbers were
// accepted, since no operation here uses such a key afterwards.
class PublicKey {
public:
    PublicKey(bool ed25519, ByteSpan raw) : ed25519(ed25519), raw(raw.begin(), raw.end()) {}
    const bool ed25519;
    const std::vector<std::uint8_t> raw;  // the Edwards point as given
};

void PublicKeyDelete::operator()(PublicKey* key) const { delete key; }

namespace {

// CNG algorithm handles are shared by every thread once opened.
BCRYPT_ALG_HANDLE provider(LPCWSTR id, bool hmac = false) {
    // The HMAC flag is fixed when the handle is opened, so plain SHA-1 and HMAC-SHA-1 need a
    // handle each. Callers keep the handle in a static, which C++ initialises once even when
    // threads race, and it stays open for the life of the process.
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, id, nullptr, hmac ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0)))
        return nullptr;
    return h;
}

// N must equal the digest length of alg, as BCryptFinishHash accepts no other output size. An
// empty key means a plain digest and is passed as a null secret.
template <size_t N>
std::array<std::uint8_t, N> hash(BCRYPT_ALG_HANDLE alg, ByteSpan key, ByteSpan data) {
    std::array<std::uint8_t, N> out{};
    BCRYPT_HASH_HANDLE h = nullptr;
    static std::uint8_t empty = 0;
    // CNG takes pointers to non-const bytes even for input that it only reads, hence the casts.
    auto* k = key.empty() ? &empty : const_cast<std::uint8_t*>(key.data());
    if (alg && BCRYPT_SUCCESS(BCryptCreateHash(alg, &h, nullptr, 0, key.empty() ? nullptr : k,
                                               static_cast<ULONG>(key.size()), 0))) {
        if (!data.empty()) BCryptHashData(h, const_cast<std::uint8_t*>(data.data()), static_cast<ULONG>(data.size()), 0);
        BCryptFinishHash(h, out.data(), static_cast<ULONG>(out.size()), 0);
        BCryptDestroyHash(h);
    }
    return out;
}

// Must run before any other libgcrypt call, so build calls it each time. The order inside matters:
// the version check initialises the library, options follow, and the finished mark comes last.
// Secure memory is switched off because only public keys, messages and signatures pass through
// here.
void gcrypt_ready() {
    static std::once_flag once;
    std::call_once(once, [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

struct SexpFree {
    void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpFree>;

// The arguments go through C varargs, where nothing converts them: %b reads an int length and then
// a pointer, so callers cast each size to int. A size_t there could be misread. Gives null when
// the expression cannot be built.
Sexp build(const char* format, auto... args) {
    gcrypt_ready();
    gcry_sexp_t s = nullptr;
    if (gcry_sexp_build(&s, nullptr, format, args...) != 0) return nullptr;
    return Sexp(s);
}

}  // namespace

bool random_bytes(std::span<std::uint8_t> out) {
    // With the system-preferred flag, the algorithm handle must be null.
    return out.empty() || BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                                         BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

std::array<std::uint8_t, 16> md5(ByteSpan data) {
    static const BCRYPT_ALG_HANDLE alg = provider(BCRYPT_MD5_ALGORITHM);
    return hash<16>(alg, {}, data);
}

std::array<std::uint8_t, 20> sha1(ByteSpan data) {
    static const BCRYPT_ALG_HANDLE alg = provider(BCRYPT_SHA1_ALGORITHM);
    return hash<20>(alg, {}, data);
}

std::array<std::uint8_t, 32> sha256(ByteSpan data) {
    static const BCRYPT_ALG_HANDLE alg = provider(BCRYPT_SHA256_ALGORITHM);
    return hash<32>(alg, {}, data);
}

std::array<std::uint8_t, 20> hmac_sha1(ByteSpan key, ByteSpan data) {
    static const BCRYPT_ALG_HANDLE alg = provider(BCRYPT_SHA1_ALGORITHM, true);
    // An empty key is a valid HMAC key: sixty-four zero bytes pad it the same.
    static const std::uint8_t zero = 0;
    return hash<20>(alg, key.empty() ? ByteSpan(&zero, 1) : key, data);
}

bool equal_constant_time(ByteSpan a, ByteSpan b) {
    if (a.size() != b.size()) return false;
    // Differences are gathered with OR and the loop always runs to the end: 0x0f against 0x0e
    // leaves bit 0 set whatever follows. volatile keeps the compiler from stopping early once the
    // answer is known.
    volatile std::uint8_t diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff = diff | (a[i] ^ b[i]);
    return diff == 0;
}

PublicKeyPtr import_ec_key(Curve curve, ByteSpan x, ByteSpan y) {
    const char* name = curve == Curve::p256 ? "NIST P-256" : curve == Curve::p384 ? "NIST P-384" : "NIST P-521";
    const size_t size = curve == Curve::p256 ? 32 : curve == Curve::p384 ? 48 : 66;
    if (x.size() != size || y.size() != size) return nullptr;
    // The uncompressed point: the byte 4, then x and y at full width, 97 bytes in all for P-384.
    std::vector<std::uint8_t> point(1, 0x04);
    point.insert(point.end(), x.begin(), x.end());
    point.insert(point.end(), y.begin(), y.end());
    Sexp key = build("(public-key (ecc (curve %s) (q %b)))", name, int(point.size()), point.data());
    if (!key) return nullptr;
    gcry_ctx_t ctx = nullptr;
    if (gcry_mpi_ec_new(&ctx, key.get(), nullptr) != 0) return nullptr;
    // Building the expression does not prove that the point lies on the curve, so it is loaded
    // into a curve context and tested. The last argument asks for a copy, which must be released
    // separately from the context.
    gcry_mpi_point_t q = gcry_mpi_ec_get_point("q", ctx, 1);
    const bool on_curve = q && gcry_mpi_ec_curve_point(q, ctx);
    gcry_mpi_point_release(q);
    gcry_ctx_release(ctx);
    if (!on_curve) return nullptr;
    return PublicKeyPtr(new PublicKey(false, {}));
}

PublicKeyPtr import_rsa_key(ByteSpan n, ByteSpan e) {
    if (n.empty() || e.empty()) return nullptr;
    Sexp key = build("(public-key (rsa (n %b) (e %b)))", int(n.size()), n.data(), int(e.size()), e.data());
    // A bit count of zero means that libgcrypt does not recognise the expression as a usable
    // public key.
    if (!key || gcry_pk_get_nbits(key.get()) == 0) return nullptr;
    return PublicKeyPtr(new PublicKey(false, {}));
}

PublicKeyPtr import_edwards_key(Edwards curve, ByteSpan x) {
    const bool ed25519 = curve == Edwards::ed25519;
    if (x.size() != (ed25519 ? 32u : 57u)) return nullptr;
    // The bytes are copied into the key, so x need not outlive this call. For Ed448 the flag stays
    // false and verification refuses the key.
    return PublicKeyPtr(new PublicKey(ed25519, x));
}

bool verify_ed25519(const PublicKey& key, ByteSpan message, ByteSpan signature) {
    if (!key.ed25519 || signature.size() != 64) return false;
    Sexp pub = build("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", int(key.raw.size()), key.raw.data());
    // The value is the message itself, not a digest of it; SHA-512 is the hash that Ed25519
    // applies internally.
    Sexp data = build("(data (flags eddsa) (hash-algo sha512) (value %b))", int(message.size()), message.data());
    // The 64 bytes are two halves: bytes 0 to 31 are r and bytes 32 to 63 are s.
    Sexp sig = build("(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32, signature.data() + 32);
    // All three expressions must exist before the call; gcry_pk_verify returns zero only for a
    // matching signature.
    return pub && data && sig && gcry_pk_verify(sig.get(), data.get(), pub.get()) == 0;
}

}  // namespace brivane::crypto
