// The options the environment is made with: nothing of the browser's own
// changed, and the asset scheme registered, so that its pages load as a
// secure origin of their own ("brivane://localhost").
#pragma once

#include "platform/win32/shell/com.h"
#include "platform/win32/webview2/environment.h"

namespace brivane::platform::win32 {

ComPtr<webview2::ICoreWebView2EnvironmentOptions> environment_options();

}  // namespace brivane::platform::win32
