// Where the main window may go, and the sign-in windows that pages open.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/url.h"
#include "platform/shell.h"

namespace brivane::app {

inline constexpr std::string_view sign_in_title = "Connexion · Brivane";

bool is_allowed_url(const Url& url);
bool is_allowed_url(std::string_view address);  // false when it does not parse

// The main window's filters.
bool main_navigation_filter(const std::string& address);
std::shared_ptr<platform::Window> main_new_window_handler(platform::App& app, const platform::NewWindowRequest& request);

bool sign_in_navigation_filter(const std::string& address);
Result<std::shared_ptr<platform::Window>> open_sign_in_window(platform::App& app, const std::string& url,
                                                              const platform::WindowFeatures& features);

}  // namespace brivane::app
