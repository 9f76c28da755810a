#include "platform/gtk/opener.h"

#include <gio/gio.h>

#include "common/texts.h"
#include "common/url.h"
#include "platform/gtk/glib_ptr.h"

namespace brivane::platform::gtk {
namespace {

// Every byte of a launched address is printable ASCII: what the page sends
// is already percent-encoded, and nothing else may slip through.
bool plain(std::string_view s) {
    for (unsigned char c : s)
        if (c <= 0x20 || c >= 0x7f) return false;
    return true;
}

}  // namespace

const std::string& opener_script() {
    static const std::string script = R"JS((function () {
  'use strict';
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) return;
    var target = (a.getAttribute('target') || '').toLowerCase();
    if (target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    var url;
    try { url = new URL(a.getAttribute('href'), document.baseURI); } catch (err) { return; }
    if (schemes.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    var bridge = window.__BRIVANE_BRIDGE__;
    if (bridge) bridge.invoke(')JS" + std::string(opener_command) + R"JS(', {url: url.href}).catch(function () {});
  }, false);
})();)JS";
    return script;
}

std::optional<std::string> launchable_link(std::string_view address) {
    auto url = parse_url(address);
    if (!url) return std::nullopt;
    const bool web = url->scheme == "http" || url->scheme == "https";
    if (!web && url->scheme != "mailto" && url->scheme != "tel") return std::nullopt;
    if (web != url->has_host()) return std::nullopt;
    std::string out = url->scheme + ":";
    if (web) {
        out += "//";
        if (!url->username.empty() || !url->password.empty()) {
            out += url->username;
            if (!url->password.empty()) out += ":" + url->password;
            out += "@";
        }
        out += url->host;
        if (url->port) out += ":" + std::to_string(*url->port);
    }
    out += url->path;
    if (!url->query.empty()) out += "?" + url->query;
    if (!url->fragment.empty()) out += "#" + url->fragment;
    // The written form must read back as the address that was checked.
    auto again = parse_url(out);
    if (!plain(out) || !again || again->scheme != url->scheme || again->host != url->host ||
        again->port != url->port || again->path != url->path)
        return std::nullopt;
    return out;
}

Task<CommandResult> open_link(Invocation& inv) {
    auto address = arg<std::string>(inv, "url");
    if (!address) co_return std::move(address).take_error();
    auto link = launchable_link(*address);
    if (!link) co_return error(std::string(texts::link_refused));
    // The launch is the main thread's work; this worker does not wait for it.
    auto launched = co_await inv.app.on_main([&link]() -> Result<void> {
        GErrorHolder err;
        if (!g_app_info_launch_default_for_uri(link->c_str(), nullptr, err.out())) return error("no handler");
        return {};
    });
    if (!launched) co_return error(std::string(texts::link_failed));
    co_return Json(nullptr);
}

}  // namespace brivane::platform::gtk
