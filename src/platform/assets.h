// Pages embedded in the executable and served by the shell's asset protocol.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivane::platform {

inline constexpr std::string_view asset_scheme = "brivane";
inline constexpr std::string_view asset_origin = "brivane://localhost";
// Where the embedded pages may connect: nowhere. Our shell's IPC is WebKit's
// messages between the view and its web-process extension, which no content
// policy governs; the shell serves nothing over fetch, XHR or sockets.
inline constexpr std::string_view connect_sources = "'none'";
// Placeholder in a page's inline style block, replaced by a fresh nonce.
inline constexpr std::string_view style_nonce_placeholder = "__BRIVANE_STYLE_NONCE__";

// One embedded file, compressed at build time.
struct EmbeddedAsset {
    std::string_view path;        // "/index.html"
    std::string_view mime;
    const unsigned char* deflated;  // zlib stream
    std::size_t deflated_size;
    std::size_t size;
    std::string_view sha256_base64;  // of the uncompressed bytes
};

struct AssetBundle {
    const EmbeddedAsset* assets;
    std::size_t count;
};

struct ServedAsset {
    std::string mime;
    std::string body;
    std::string content_security_policy;
};

class AssetServer {
public:
    explicit AssetServer(std::vector<AssetBundle> bundles) : bundles_(std::move(bundles)) {}

    // The page at `path` (query and fragment ignored; "/" is "/index.html"),
    // with its content policy; a fresh style nonce for HTML pages.
    std::optional<ServedAsset> serve(std::string_view path) const;

    const EmbeddedAsset* find(std::string_view path) const;

private:
    std::vector<AssetBundle> bundles_;
};

// The policy of the embedded pages, with extra script hashes and a nonce.
std::string content_security_policy(const std::vector<std::string>& script_hashes, std::string_view style_nonce);

}  // namespace brivane::platform
