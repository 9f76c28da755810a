#pragma once

// The certificates every HTTPS connection trusts on an OpenSSL build.
namespace brivane::http::detail {

// Makes `ssl_ctx` (an SSL_CTX) use the process's one trust store.
void use_trust_store(void* ssl_ctx);

}  // namespace brivane::http::detail
