#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>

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

EVP_PKEY* from_params(const char* type, OSSL_PARAM_BLD* bld) {
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
    EVP_PKEY* pkey = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) return nullptr;
    return pkey;
}

EVP_PKEY* ec_key(const Json& jwk) {
    auto crv = jwk.find("crv");
    if (crv == jwk.end() || !crv->is_string()) return nullptr;
    const std::string& name = crv->get_ref<const std::string&>();
    const char* group = nullptr;
    size_t size = 0;
    if (name == "P-256") group = "prime256v1", size = 32;
    else if (name == "P-384") group = "secp384r1", size = 48;
    else if (name == "P-521") group = "secp521r1", size = 66;
    else return nullptr;
    auto x = b64_member(jwk, "x"), y = b64_member(jwk, "y");
    if (!x || !y || x->size() != size || y->size() != size) return nullptr;
    std::string point = "\x04" + *x + *y;
    std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
    if (!bld ||
        !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()))
        return nullptr;
    return from_params("EC", bld.get());
}

EVP_PKEY* rsa_key(const Json& jwk) {
    auto n = b64_member(jwk, "n"), e = b64_member(jwk, "e");
    if (!n || !e || n->empty() || e->empty()) return nullptr;
    auto bn = [](const std::string& s) {
        return std::unique_ptr<BIGNUM, BnFree>(
            BN_bin2bn(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()), nullptr));
    };
    auto bn_n = bn(*n), bn_e = bn(*e);
    std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
    if (!bn_n || !bn_e || !bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()))
        return nullptr;
    return from_params("RSA", bld.get());
}

EVP_PKEY* okp_key(const Json& jwk, LeaseKey::Kind& kind) {
    auto crv = jwk.find("crv");
    if (crv == jwk.end() || !crv->is_string()) return nullptr;
    const std::string& name = crv->get_ref<const std::string&>();
    int type = 0;
    size_t size = 0;
    if (name == "Ed25519") type = EVP_PKEY_ED25519, size = 32, kind = LeaseKey::Kind::ed25519;
    else if (name == "Ed448") type = EVP_PKEY_ED448, size = 57, kind = LeaseKey::Kind::ed448;
    else return nullptr;
    auto x = b64_member(jwk, "x");
    if (!x || x->size() != size) return nullptr;
    return EVP_PKEY_new_raw_public_key(type, nullptr, reinterpret_cast<const unsigned char*>(x->data()),
                                       x->size());
}

}  // namespace

Result<LeaseKeyPtr> read_lease_key(const Json& jwk) {
    if (!jwk.is_object()) return invalid();
    for (const char* name : {"use", "alg", "kid", "x5u", "x5t", "x5t#S256"})
        if (!optional_string(jwk, name)) return invalid();
    if (!optional_string_array(jwk, "key_ops") || !optional_string_array(jwk, "x5c")) return invalid();
    auto kty = jwk.find("kty");
    if (kty == jwk.end() || !kty->is_string()) return invalid();
    const std::string& type = kty->get_ref<const std::string&>();

    EVP_PKEY* pkey = nullptr;
    LeaseKey::Kind kind = LeaseKey::Kind::oct;
    if (type == "oct") {
        auto k = b64_member(jwk, "k");
        if (!k) return invalid();
        return LeaseKeyPtr(std::make_shared<LeaseKey>(LeaseKey::Kind::oct, nullptr, std::move(*k)));
    } else if (type == "EC") {
        pkey = ec_key(jwk);
        kind = LeaseKey::Kind::ec;
    } else if (type == "RSA") {
        pkey = rsa_key(jwk);
        kind = LeaseKey::Kind::rsa;
    } else if (type == "OKP") {
        pkey = okp_key(jwk, kind);
    }
    ERR_clear_error();
    if (!pkey) return invalid();
    return LeaseKeyPtr(std::make_shared<LeaseKey>(kind, pkey));
}

}  // namespace brivane::relay
