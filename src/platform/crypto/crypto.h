// The cryptography the program needs, behind one door: random bytes, the
// digests and the MAC of TURN credentials, and the lease keys. Each system
// has its own implementation, from its own libraries.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace brivane::crypto {

using ByteSpan = std::span<const std::uint8_t>;

inline ByteSpan bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Fills out from the system's random source; false when it is unavailable.
[[nodiscard]] bool random_bytes(std::span<std::uint8_t> out);

std::array<std::uint8_t, 16> md5(ByteSpan data);
std::array<std::uint8_t, 20> sha1(ByteSpan data);
std::array<std::uint8_t, 32> sha256(ByteSpan data);
std::array<std::uint8_t, 20> hmac_sha1(ByteSpan key, ByteSpan data);

// Equal sizes and bytes, in a time that does not depend on where they differ.
bool equal_constant_time(ByteSpan a, ByteSpan b);

// A public key read from its numbers. Several kinds can be read; only an
// Ed25519 key ever verifies a signature.
class PublicKey;
struct PublicKeyDelete {
    void operator()(PublicKey* key) const;
};
using PublicKeyPtr = std::unique_ptr<PublicKey, PublicKeyDelete>;

enum class Curve { p256, p384, p521 };
enum class Edwards { ed25519, ed448 };

// Each gives null when the numbers make no valid key (a point off its curve,
// a coordinate or modulus of the wrong size).
PublicKeyPtr import_ec_key(Curve curve, ByteSpan x, ByteSpan y);
PublicKeyPtr import_rsa_key(ByteSpan n, ByteSpan e);
PublicKeyPtr import_edwards_key(Edwards curve, ByteSpan x);

// True when key is an Ed25519 key and signature is its signature of message.
bool verify_ed25519(const PublicKey& key, ByteSpan message, ByteSpan signature);

}  // namespace brivane::crypto
