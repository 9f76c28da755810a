/*
 * Parses the compiled-in manifest text on the first call and hands out that same static object on
 * every later one.
 */
#include "app/manifest.h"

#include <cstdlib>
#include <string_view>

namespace brivane::app {

extern const std::string_view manifest_text;

const platform::Manifest& app_manifest() {
    static const platform::Manifest manifest = [] {
        auto m = platform::parse_manifest(manifest_text);
        if (!m) std::abort();
        return std::move(m).value();
    }();
    return manifest;
}

}  // namespace brivane::app
