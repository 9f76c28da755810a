/*
 * Decides which addresses a window may load, and opens a sign-in window when a page asks for a new
 * one. Both filters rest on the same host rule; the sign-in one also admits about:blank, where
 * such a window starts.
 */
#include "app/navigation.h"

#include "brivane/build_settings.h"
#include "common/uuid.h"

namespace brivane::app {

bool is_allowed_url(const Url& url) {
    if (url.scheme != "https" || url.port || !url.has_host() || url.host_is_ip) return false;
    for (auto exact : settings::allowed_hosts)
        if (url.host == exact) return true;
    const auto suffix = settings::allowed_host_suffix;
    // The size check comes first: for a host shorter than the suffix the unsigned subtraction
    // would wrap round and compare would throw.
    return url.host.size() >= suffix.size() && url.host.compare(url.host.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_allowed_url(std::string_view address) {
    auto url = parse_url(address);
    return url && is_allowed_url(*url);
}

bool main_navigation_filter(const std::string& address) { return is_allowed_url(address); }

bool sign_in_navigation_filter(const std::string& address) {
    return address == "about:blank" || is_allowed_url(address);
}

std::shared_ptr<platform::Window> main_new_window_handler(platform::App& app, const platform::NewWindowRequest& request) {
    // window.open("") asks for a blank window too.
    const bool blank = request.url == "about:blank" || request.url.empty();
    if (!blank && !is_allowed_url(request.url)) return nullptr;
    auto window = open_sign_in_window(app, request.url, request.features);
    // A window that fails to open looks the same to the caller as a refused address: null.
    return window ? *window : nullptr;
}

Result<std::shared_ptr<platform::Window>> open_sign_in_window(platform::App& app, const std::string&,
                                                              const platform::WindowFeatures& features) {
    platform::WindowSettings params;
    // A fresh UUID keeps the labels apart when several sign-in windows are open.
    params.label = "auth-" + new_uuid_v4();
    params.url = "about:blank";
    params.features = features;  // position, size and the opener's browser environment
    params.title = std::string(sign_in_title);
    params.inner_size = {520, 720};  // whatever size the page asked for
    params.navigation_filter = sign_in_navigation_filter;
    return app.open_window(std::move(params));
}

}  // namespace brivane::app
