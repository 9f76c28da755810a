#include "platform/gtk/opener.h"

#include <gio/gio.h>

#include "common/url.h"

namespace brivane::platform::gtk {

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
    if (bridge) bridge.invoke('opener:open_url', {url: url.href}).catch(function () {});
  }, false);
})();)JS";
    return script;
}

Task<CommandResult> open_url(Invocation& inv) {
    auto address = arg<std::string>(inv, "url");
    if (!address) co_return std::move(address).take_error();
    auto url = parse_url(*address);
    // Whatever the page says, nothing but these leaves for the system.
    if (!url || !(url->scheme == "http" || url->scheme == "https" || url->scheme == "mailto" || url->scheme == "tel"))
        co_return error(shell_errors::wrong_argument(inv.command, "url"));
    Result<void> launched;
    inv.app.run_on_main([&] {
        GError* err = nullptr;
        if (!g_app_info_launch_default_for_uri(address->c_str(), nullptr, &err)) {
            launched = error(err ? err->message : "no handler");
        }
        if (err) g_error_free(err);
    });
    if (!launched) co_return std::move(launched).take_error();
    co_return Json(nullptr);
}

}  // namespace brivane::platform::gtk
