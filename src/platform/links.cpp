/*
 * Lets links leave the page for an outside launcher, but just for http, https, mailto and tel. A
 * click listener in the page resolves the address and sends it over the bridge; the command
 * handler checks it again natively, then launches it on the main thread. What is launched is text
 * rebuilt from the parsed parts, not the string that came in.
 */
#include "platform/links.h"

#include <cstring>

#include "common/texts.h"
#include "common/url.h"

namespace brivane::platform {
namespace {

// The characters an address may hold as RFC 3986 writes it; the page's own
// URL object has already percent-encoded everything else.
bool uri_characters_only(std::string_view s) {
    static constexpr const char* marks = "-._~:/?#[]@!$&'()*+,;=%";
    for (unsigned char c : s) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // strchr also matches the terminating NUL, so a zero byte has to be ruled out first or it
        // would pass as a mark.
        if (!alnum && (c == 0 || !std::strchr(marks, c))) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> launchable_link(std::string_view address) {
    // The page's URL object writes nothing that would be left out or cleaned
    // away here: anything of the kind is refused, not cleaned up.
    if (!uri_characters_only(address)) return std::nullopt;
    auto url = parse_url(address);
    if (!url) return std::nullopt;
    const bool web = url->scheme == "http" || url->scheme == "https";
    if (!web && url->scheme != "mailto" && url->scheme != "tel") return std::nullopt;
    // A web address needs a host, and a mailto or tel address must have none.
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
    // The parts come from parse_url, not from the text checked above: one holding a bare space,
    // say, is refused here.
    if (!uri_characters_only(out)) return std::nullopt;
    // Read back, the written form must name the same place.
    auto again = parse_url(out);
    if (!again || again->scheme != url->scheme || again->host != url->host || again->port != url->port ||
        again->username != url->username || again->password != url->password || again->path != url->path)
        return std::nullopt;
    return out;
}

const std::string& opener_script() {
    // The command name lands inside a quoted JavaScript string, so it must hold no quote or
    // backslash. The listener runs in the bubble phase, which lets the page's own handlers cancel
    // a click first. Its schemes must match those launchable_link takes.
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

Task<CommandResult> open_checked_link(Invocation& inv, std::function<Result<void>(const std::string& link)> launch) {
    auto address = arg<std::string>(inv, "url");
    if (!address) co_return std::move(address).take_error();
    auto link = launchable_link(*address);
    if (!link) co_return error(std::string(texts::link_refused));
    // Both references point into this coroutine's frame, which outlives the await; launch is taken
    // by value for that.
    auto launched = co_await inv.app.on_main([&link, &launch]() -> Result<void> { return launch(*link); });
    if (!launched) co_return error(std::string(texts::link_failed));
    co_return Json(nullptr);
}

}  // namespace brivane::platform
