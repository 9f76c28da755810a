#include "platform/http/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>

#include "brivane/build_settings.h"
#include "common/url.h"

namespace brivane::http {
namespace {

bool curl_has_https() {
    static const bool ok = [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return false;
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (!info || !(info->features & CURL_VERSION_SSL) || !info->protocols) return false;
        for (const char* const* p = info->protocols; *p; ++p)
            if (std::strcmp(*p, "https") == 0) return true;
        return false;
    }();
    return ok;
}

// Certificates a test or demo build trusts besides the system store.
class ExtraTrust {
public:
    static const ExtraTrust& instance() {
        static const ExtraTrust trust;
        return trust;
    }
    bool empty() const { return certs_.empty(); }
    void add_to(SSL_CTX* ctx) const {
        X509_STORE* store = SSL_CTX_get_cert_store(ctx);
        for (X509* cert : certs_) X509_STORE_add_cert(store, cert);
    }

private:
    ExtraTrust() {
        const std::string_view pem = settings::dev_certificate;
        if (pem.empty()) return;
        BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
        if (!bio) return;
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs_.push_back(cert);
        BIO_free(bio);
        ERR_clear_error();
    }
    ~ExtraTrust() {
        for (X509* cert : certs_) X509_free(cert);
    }
    std::vector<X509*> certs_;
};

CURLcode add_extra_trust(CURL*, void* ssl_ctx, void*) {
    ExtraTrust::instance().add_to(static_cast<SSL_CTX*>(ssl_ctx));
    return CURLE_OK;
}

struct Exchange {
    CURL* curl;
    Response response;
    bool head_complete = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &code);
        // An interim 1xx head is followed by the real one.
        if (code >= 200) ex->head_complete = true;
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    ex->response.body.append(data, size * count);
    return size * count;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) return false;
        list = next;
        return true;
    }
};

// curl reads a URL up to its first NUL, and parse_url drops spaces and
// controls at its ends: a URL that either would not read whole is refused.
bool url_text_ok(std::string_view s) {
    for (unsigned char c : s)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

bool header_text_ok(std::string_view s) {
    for (char c : s)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

}  // namespace

Request with_bearer(Request request, std::string_view token) {
    request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
    return request;
}

Request with_json_body(Request request, const Json& value) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = to_json_text(value);
    return request;
}

Result<std::shared_ptr<Client>> Client::create() {
    if (!curl_has_https()) return error("https unavailable");
    CURL* curl = curl_easy_init();
    if (!curl) return error("https unavailable");
    std::shared_ptr<Client> client(new Client());
    client->handle_ = curl;
    return client;
}

Client::~Client() { curl_easy_cleanup(static_cast<CURL*>(handle_)); }

Result<Response> Client::send(const Request& request) {
    auto url = url_text_ok(request.url) ? parse_url(request.url) : std::nullopt;
    if (!url || url->scheme != "https" || !url->has_host()) return error("not an https URL");
    if (!header_text_ok(request.method) || request.method.empty()) return error("bad method");

    HeaderList headers;
    for (const auto& [name, value] : request.headers) {
        if (!header_text_ok(name) || !header_text_ok(value) || name.empty()) return error("bad header");
        if (!headers.add(name + ": " + value)) return error("out of memory");
    }
    // No "100-continue" round trip: the body is small and sent at once.
    if (!headers.add("Expect:")) return error("out of memory");

    std::lock_guard lock(mutex_);
    CURL* curl = static_cast<CURL*>(handle_);
    curl_easy_reset(curl);  // keeps the connection cache
    Exchange ex{curl, {}};

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
    if (!ExtraTrust::instance().empty()) {
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, add_extra_trust);
        curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    }

    if (request.method == "GET" && request.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD" && request.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);  // the list dies with this call
    if (rc != CURLE_OK) {
        if (!ex.head_complete) return error(curl_easy_strerror(rc));
        ex.response.body_error = curl_easy_strerror(rc);
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &ex.response.status);
    return std::move(ex.response);
}

}  // namespace brivane::http
