// Whether this system lets one process set up and close several TLS
// connections at the same moment (see the Windows header for where not).
#pragma once

namespace brivane::fixture {

inline bool concurrent_tls_is_safe() { return true; }

}  // namespace brivane::fixture
