/*
 * Turns a request path into a page body, a MIME type and a content policy. serve cleans the path,
 * looks it up in the bundles, inflates the entry, and for HTML fills in the style nonce before it
 * builds the policy. The body and the policy must carry the same nonce, so both are made within
 * one call.
 */
#include "platform/assets.h"

#include <zlib.h>

#include "common/base64.h"
#include "platform/crypto/crypto.h"

namespace brivane::platform {
namespace {

std::optional<std::string> inflate_all(const EmbeddedAsset& a) {
    // The buffer has exactly the declared size: longer data makes uncompress fail, and shorter
    // data is caught by comparing len.
    std::string out(a.size, '\0');
    uLongf len = uLongf(a.size);
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &len, a.deflated, uLong(a.deflated_size)) != Z_OK ||
        len != a.size)
        return std::nullopt;
    return out;
}

std::string fresh_nonce() {
    // Eighteen bytes are a multiple of three, so the base64 text is 24 characters with no padding.
    std::uint8_t raw[18];
    if (!crypto::random_bytes(raw)) return {};
    return base64_encode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string content_security_policy(const std::vector<std::string>& script_hashes, std::string_view style_nonce) {
    std::string script_src = "script-src 'self'";
    for (const auto& h : script_hashes) script_src += " 'sha256-" + h + "'";
    std::string style_src = "style-src 'self' 'unsafe-inline'";
    // Browsers that understand nonces ignore 'unsafe-inline' once a nonce is present, so it only
    // matters for pages without one.
    if (!style_nonce.empty()) style_src += " 'nonce-" + std::string(style_nonce) + "'";
    return "default-src 'self'; " + script_src + "; " + style_src + "; img-src 'self' data:; connect-src " +
           std::string(connect_sources);
}

// The first match wins when two bundles hold the same path. The result points into the bundle's
// own array.
const EmbeddedAsset* AssetServer::find(std::string_view path) const {
    for (const auto& b : bundles_)
        for (std::size_t i = 0; i < b.count; ++i)
            if (b.assets[i].path == path) return &b.assets[i];
    return nullptr;
}

std::optional<ServedAsset> AssetServer::serve(std::string_view path) const {
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
    if (path.empty() || path == "/") path = "/index.html";
    const EmbeddedAsset* asset = find(path);
    if (!asset) return std::nullopt;
    auto body = inflate_all(*asset);
    if (!body) return std::nullopt;

    ServedAsset served{std::string(asset->mime), std::move(*body), {}};
    std::vector<std::string> hashes;
    std::string nonce;
    if (ends_with(path, ".html")) {
        // A page may run the script of the same name beside it.
        std::string script = std::string(path.substr(0, path.size() - 5)) + ".js";
        // "/index.html" looks for "/index.js"; a page without such a script simply adds no hash.
        if (const EmbeddedAsset* js = find(script)) hashes.emplace_back(js->sha256_base64);
        if (served.body.find(style_nonce_placeholder) != std::string::npos) {
            nonce = fresh_nonce();
            // Without random bytes the page is withheld, not sent with its placeholder still in
            // it.
            if (nonce.empty()) return std::nullopt;
            for (size_t at; (at = served.body.find(style_nonce_placeholder)) != std::string::npos;)
                served.body.replace(at, style_nonce_placeholder.size(), nonce);
        }
    }
    served.content_security_policy = content_security_policy(hashes, nonce);
    return served;
}

}  // namespace brivane::platform
