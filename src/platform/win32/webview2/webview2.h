// All of our WebView2 declarations at once.
#pragma once

#include "platform/win32/webview2/controller.h"
#include "platform/win32/webview2/environment.h"
#include "platform/win32/webview2/event_args.h"
#include "platform/win32/webview2/handlers.h"
#include "platform/win32/webview2/settings.h"
#include "platform/win32/webview2/webview.h"
