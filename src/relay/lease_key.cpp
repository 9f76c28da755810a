/*
 * Turns a JSON Web Key into a LeaseKey. read_lease_key checks the general members, then picks a
 * reader by "kty"; the readers decode the base64url members and pass the bytes to the crypto
 * layer. They return null for a missing member or an unknown curve, and read_lease_key turns that
 * into its one error. The kind is stored with the key because the token verifier decides by it.
 */
#include <memory>

#include "common/base64.h"
#include "relay/lease_key.h"
#include "relay/messages.h"

namespace brivane::relay {
namespace {

Error invalid() { return error(std::string(text::public_key_invalid)); }

// A member that must be a string when present.
bool optional_string(const Json& jwk, const char* name) {
    auto it = jwk.find(name);
    return it == jwk.end() || it->is_string();
}

// An empty array passes, as does an absent member.
bool optional_string_array(const Json& jwk, const char* name) {
    auto it = jwk.find(name);
    if (it == jwk.end()) return true;
    if (!it->is_array()) return false;
    for (const auto& e : *it)
        if (!e.is_string()) return false;
    return true;
}

// A required base64url member, decoded; empty optional when missing or bad.
std::optional<std::string> b64_member(const Json& jwk, const char* name) {
    auto it = jwk.find(name);
    if (it == jwk.end() || !it->is_string()) return std::nullopt;
    return base64url_decode(it->get_ref<const std::string&>());
}

crypto::PublicKeyPtr ec_key(const Json& jwk) {
    auto crv = jwk.find("crv");
    if (crv == jwk.end() || !crv->is_string()) return nullptr;
    const std::string& name = crv->get_ref<const std::string&>();
    crypto::Curve curve;
    if (name == "P-256") curve = crypto::Curve::p256;
    else if (name == "P-384") curve = crypto::Curve::p384;
    else if (name == "P-521") curve = crypto::Curve::p521;
    else return nullptr;
    // Both coordinates are required.
    auto x = b64_member(jwk, "x"), y = b64_member(jwk, "y");
    if (!x || !y) return nullptr;
    return crypto::import_ec_key(curve, crypto::bytes_of(*x), crypto::bytes_of(*y));
}

crypto::PublicKeyPtr rsa_key(const Json& jwk) {
    auto n = b64_member(jwk, "n"), e = b64_member(jwk, "e");
    if (!n || !e) return nullptr;
    return crypto::import_rsa_key(crypto::bytes_of(*n), crypto::bytes_of(*e));
}

// kind is set as soon as the curve is known, before "x" is read, so it may have changed even when
// null is returned. It means something only together with a key.
crypto::PublicKeyPtr okp_key(const Json& jwk, LeaseKey::Kind& kind) {
    auto crv = jwk.find("crv");
    if (crv == jwk.end() || !crv->is_string()) return nullptr;
    const std::string& name = crv->get_ref<const std::string&>();
    crypto::Edwards curve;
    if (name == "Ed25519") curve = crypto::Edwards::ed25519, kind = LeaseKey::Kind::ed25519;
    else if (name == "Ed448") curve = crypto::Edwards::ed448, kind = LeaseKey::Kind::ed448;
    else return nullptr;
    auto x = b64_member(jwk, "x");
    if (!x) return nullptr;
    return crypto::import_edwards_key(curve, crypto::bytes_of(*x));
}

}  // namespace

Result<LeaseKeyPtr> read_lease_key(const Json& jwk) {
    if (!jwk.is_object()) return invalid();
    // Only the type of these members is tested; their values do not affect the result.
    for (const char* name : {"use", "alg", "kid", "x5u", "x5t", "x5t#S256"})
        if (!optional_string(jwk, name)) return invalid();
    if (!optional_string_array(jwk, "key_ops") || !optional_string_array(jwk, "x5c")) return invalid();
    auto kty = jwk.find("kty");
    if (kty == jwk.end() || !kty->is_string()) return invalid();
    const std::string& type = kty->get_ref<const std::string&>();

    crypto::PublicKeyPtr key;
    // A starting value only: each branch that yields a key sets its own kind, and without a key
    // the function fails before kind is used.
    LeaseKey::Kind kind = LeaseKey::Kind::oct;
    if (type == "oct") {
        auto k = b64_member(jwk, "k");
        if (!k) return invalid();
        // A symmetric key has no public part, so key() is null and the decoded bytes go into the
        // secret. It can be read, but verify_ed25519 refuses its kind.
        return LeaseKeyPtr(std::make_shared<LeaseKey>(LeaseKey::Kind::oct, nullptr, std::move(*k)));
    } else if (type == "EC") {
        key = ec_key(jwk);
        kind = LeaseKey::Kind::ec;
    } else if (type == "RSA") {
        key = rsa_key(jwk);
        kind = LeaseKey::Kind::rsa;
    } else if (type == "OKP") {
        key = okp_key(jwk, kind);
    }
    // An unknown "kty" matches no branch, leaves key null and ends here as well.
    if (!key) return invalid();
    return LeaseKeyPtr(std::make_shared<LeaseKey>(kind, std::move(key)));
}

}  // namespace brivane::relay
