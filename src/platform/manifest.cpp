#include "platform/manifest.h"

#include <algorithm>

#include "common/json.h"
#include "common/url.h"
#include "platform/assets.h"

namespace brivane::platform {
namespace {

std::string hyphenated(std::string_view command) {
    std::string s(command);
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
}

Result<std::vector<std::string>> strings(const Json& j, const char* key) {
    if (!j.contains(key) || !j[key].is_array()) return error(std::string("manifest: \"") + key + "\" must be a list");
    std::vector<std::string> out;
    for (const auto& v : j[key]) {
        if (!v.is_string()) return error(std::string("manifest: \"") + key + "\" must hold texts");
        out.push_back(v.get<std::string>());
    }
    return out;
}

Result<std::string> text(const Json& j, const char* key) {
    if (!j.contains(key) || !j[key].is_string()) return error(std::string("manifest: \"") + key + "\" must be a text");
    return j[key].get<std::string>();
}

}  // namespace

std::string allow_permission(std::string_view command) { return "allow-" + hyphenated(command); }
std::string deny_permission(std::string_view command) { return "deny-" + hyphenated(command); }

bool Manifest::has_command(std::string_view name) const {
    return std::find(commands.begin(), commands.end(), name) != commands.end();
}

bool Manifest::has_permission(std::string_view p) const {
    for (const auto& c : commands)
        if (allow_permission(c) == p || deny_permission(c) == p) return true;
    return std::find(shell_permissions.begin(), shell_permissions.end(), p) != shell_permissions.end();
}

Result<Manifest> parse_manifest(std::string_view source) {
    auto doc = parse_json_strict(source);
    if (!doc || !doc->is_object()) return error("manifest: not a JSON object");
    Manifest m;
    if (!doc->contains("identity") || !(*doc)["identity"].is_object()) return error("manifest: no identity");
    const Json& id = (*doc)["identity"];
    m.identity.product_name = BRIVANE_TRY(text(id, "productName"));
    m.identity.version = BRIVANE_TRY(text(id, "version"));
    m.identity.identifier = BRIVANE_TRY(text(id, "identifier"));
    m.identity.package_name = BRIVANE_TRY(text(id, "packageName"));
    m.identity.description = BRIVANE_TRY(text(id, "description"));
    m.identity.icons = BRIVANE_TRY(strings(id, "icons"));
    m.commands = BRIVANE_TRY(strings(*doc, "commands"));
    m.shell_permissions = BRIVANE_TRY(strings(*doc, "shellPermissions"));
    if (!doc->contains("capabilities") || !(*doc)["capabilities"].is_array())
        return error("manifest: no capabilities");
    for (const Json& c : (*doc)["capabilities"]) {
        if (!c.is_object()) return error("manifest: a capability must be an object");
        Capability cap;
        cap.identifier = BRIVANE_TRY(text(c, "identifier"));
        cap.windows = BRIVANE_TRY(strings(c, "windows"));
        if (!c.contains("local") || !c["local"].is_boolean()) return error("manifest: \"local\" must be a switch");
        cap.local = c["local"].get<bool>();
        cap.remote = BRIVANE_TRY(strings(c, "remote"));
        cap.permissions = BRIVANE_TRY(strings(c, "permissions"));
        for (const auto& p : cap.permissions)
            if (!m.has_permission(p)) return error("manifest: unknown permission " + p);
        m.capabilities.push_back(std::move(cap));
    }
    return m;
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative match with backtracking to the last '*'.
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool is_granted(const Manifest& manifest, std::string_view permission, std::string_view label,
                std::string_view page_url) {
    auto url = parse_url(page_url);
    if (!url) return false;
    const bool local = url->scheme == asset_scheme;
    std::string normalised = url->scheme + "://" + url->host;
    if (url->port) normalised += ":" + std::to_string(*url->port);
    normalised += url->path;
    if (!url->query.empty()) normalised += "?" + url->query;

    for (const auto& cap : manifest.capabilities) {
        if (std::find(cap.permissions.begin(), cap.permissions.end(), permission) == cap.permissions.end()) continue;
        bool window_ok = std::any_of(cap.windows.begin(), cap.windows.end(),
                                     [&](const std::string& w) { return glob_match(w, label); });
        if (!window_ok) continue;
        if (local) {
            if (cap.local) return true;
            continue;
        }
        if (!url->has_host()) continue;
        for (const auto& pattern : cap.remote)
            if (glob_match(pattern, normalised)) return true;
    }
    return false;
}

}  // namespace brivane::platform
