// Whether this system lets one process set up and close several TLS
// connections at the same moment. Wine 8.0's schannel keeps its table of
// security handles without a lock, and its WinHTTP sets up and closes each
// connection on a thread-pool thread of its own: connections that start or
// end together can share one TLS context (SEC_E_INTERNAL_ERROR, GnuTLS
// signature failures, a corrupted heap, a crash inside schannel). Windows'
// own schannel has no such limit.
#pragma once

#include <windows.h>

namespace brivane::fixture {

inline bool concurrent_tls_is_safe() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
}

}  // namespace brivane::fixture
