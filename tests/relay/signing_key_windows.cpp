// Test signing keys on libgcrypt.
#include <gcrypt.h>

#include <mutex>
#include <stdexcept>

#include "lease_tokens.h"

namespace brivane::testing {
namespace {

// The constructor builds its parameters here before any other libgcrypt call, so the library is
// set up first, and only once even with several threads.
gcry_sexp_t build(const char* format, auto... args) {
    static std::once_flag once;
    std::call_once(once, [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
    gcry_sexp_t s = nullptr;
    if (gcry_sexp_build(&s, nullptr, format, args...) != 0) throw std::runtime_error("bad S-expression");
    return s;
}

// The bytes of the named element of an S-expression.
std::string member(gcry_sexp_t sexp, const char* name) {
    gcry_sexp_t found = gcry_sexp_find_token(sexp, name, 0);
    if (!found) throw std::runtime_error(std::string("no ") + name);
    size_t len = 0;
    // The pointer leads into found, so the bytes are copied before it is released. Element 0 is
    // the name and element 1 the value.
    const char* data = gcry_sexp_nth_data(found, 1, &len);
    std::string out(data, len);
    gcry_sexp_release(found);
    return out;
}

// A big-endian number without its sign byte, or padded to size.
std::string number(std::string bytes, size_t size = 0) {
    while (bytes.size() > 1 && bytes[0] == '\0') bytes.erase(0, 1);
    // Zeros are added in front: with size 2, the bytes 00 ab are first cut to ab and then restored
    // to 00 ab.
    if (bytes.size() < size) bytes.insert(0, size - bytes.size(), '\0');
    return bytes;
}

}  // namespace

struct SigningKey::Impl {
    gcry_sexp_t pair = nullptr;
    ~Impl() { gcry_sexp_release(pair); }
};

SigningKey::SigningKey(Type type) : type_(type), impl_(std::make_unique<Impl>()) {
    // Released right after key generation, before the result is checked, so a failure does not
    // leak it.
    gcry_sexp_t params = type == Type::ed25519 ? build("(genkey (ecc (curve Ed25519) (flags eddsa)))")
                                               : build("(genkey (rsa (nbits 4:2048)))");
    const auto rc = gcry_pk_genkey(&impl_->pair, params);
    gcry_sexp_release(params);
    if (rc != 0) throw std::runtime_error("key generation failed");
}

SigningKey::~SigningKey() = default;

std::string SigningKey::public_x() const {
    std::string q = member(impl_->pair, "q");
    // Without the prefix the key is the 32 raw bytes.
    if (q.size() == 33 && q[0] == '\x40') q.erase(0, 1);  // the native-point prefix
    return q;
}

std::string SigningKey::rsa_n() const { return number(member(impl_->pair, "n")); }
std::string SigningKey::rsa_e() const { return number(member(impl_->pair, "e")); }

std::string SigningKey::signature(const std::string& input) const {
    gcry_sexp_t data;
    if (type_ == Type::ed25519) {
        // The %b format takes an int length and then a pointer, hence the cast. EdDSA gets the
        // whole message, while the RSA branch gets a SHA-256 digest computed beforehand.
        data = build("(data (flags eddsa) (hash-algo sha512) (value %b))", int(input.size()), input.data());
    } else {
        unsigned char digest[32];
        gcry_md_hash_buffer(GCRY_MD_SHA256, digest, input.data(), input.size());
        data = build("(data (flags pkcs1) (hash sha256 %b))", int(sizeof digest), digest);
    }
    gcry_sexp_t secret = gcry_sexp_find_token(impl_->pair, "private-key", 0);
    gcry_sexp_t sig = nullptr;
    const auto rc = gcry_pk_sign(&sig, data, secret);
    gcry_sexp_release(data);
    gcry_sexp_release(secret);
    if (rc != 0) throw std::runtime_error("signing failed");
    // Ed25519 joins r and s at 32 bytes each, 64 in all. An RSA signature is padded to the modulus
    // length, 256 bytes here, because a value with leading zeros would otherwise come out short.
    std::string out = type_ == Type::ed25519 ? number(member(sig, "r"), 32) + number(member(sig, "s"), 32)
                                             : number(member(sig, "s"), rsa_n().size());
    gcry_sexp_release(sig);
    return out;
}

}  // namespace brivane::testing
