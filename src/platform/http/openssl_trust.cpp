// The system's certificates and those a test or demo build adds, read once
// for the process and shared by every TLS context, so that no connection
// waits for a store to be read anew.
//
// The store is complete before any handshake and nothing in it changes
// afterwards: OpenSSL's lazy folder lookup adds certificates to a store during
// handshakes, and it decodes a certificate's extensions on first use, while
// handshakes on other threads read them unlocked.
#include "platform/http/openssl_trust.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "brivane/build_settings.h"

namespace brivane::http::detail {
namespace {

// A certificate folder holds a few hundred files; past this it is not one.
constexpr int max_folder_files = 4096;

void load_folder(X509_STORE* store, const char* folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (int n = 0; !ec && it != end && n < max_folder_files; it.increment(ec), ++n)
        if (it->is_regular_file(ec)) X509_STORE_load_file(store, it->path().c_str());
}

class Trust {
public:
    static const Trust& instance() {
        static const Trust trust;
        return trust;
    }
    void use_in(SSL_CTX* ctx) const { SSL_CTX_set1_cert_store(ctx, store_); }

private:
    Trust() : store_(X509_STORE_new()) {
        if (!store_) return;
        // The bundle curl itself was built to use, or its folder when there
        // is no bundle.
        if (CURL* curl = curl_easy_init()) {
            char* bundle = nullptr;
            char* folder = nullptr;
            curl_easy_getinfo(curl, CURLINFO_CAINFO, &bundle);
            curl_easy_getinfo(curl, CURLINFO_CAPATH, &folder);
            if (!(bundle && X509_STORE_load_file(store_, bundle) == 1) && folder) load_folder(store_, folder);
            curl_easy_cleanup(curl);
        }
        const std::string_view pem = settings::dev_certificate;
        if (BIO* bio = pem.empty() ? nullptr : BIO_new_mem_buf(pem.data(), int(pem.size()))) {
            while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
                X509_STORE_add_cert(store_, cert);
                X509_free(cert);
            }
            BIO_free(bio);
        }
        // Decodes and keeps each certificate's extensions now.
        STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store_);
        for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
            if (X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) X509_check_purpose(cert, -1, 0);
        ERR_clear_error();
    }
    ~Trust() { X509_STORE_free(store_); }
    X509_STORE* store_;
};

}  // namespace

void use_trust_store(void* ssl_ctx) { Trust::instance().use_in(static_cast<SSL_CTX*>(ssl_ctx)); }

}  // namespace brivane::http::detail
