#include "platform/http/http_client.h"

#include "common/url.h"

namespace brivane::http {
namespace {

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

// Pointers only: the frame of send() outlives this task, which it runs to
// its end.
Task<void> exchange_into(Client* client, const Request* request, std::optional<Result<Response>>* out) {
    out->emplace(co_await client->exchange(*request));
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

Result<Response> Client::send(const Request& request) {
    asio::io_context io;
    std::optional<Result<Response>> out;
    asio::co_spawn(io, exchange_into(this, &request, &out), asio::detached);
    io.run();
    if (!out) return error("request failed");
    return std::move(*out);
}

namespace detail {

Result<void> check_request(const Request& request) {
    auto url = url_text_ok(request.url) ? parse_url(request.url) : std::nullopt;
    if (!url || url->scheme != "https" || !url->has_host()) return error("not an https URL");
    if (!header_text_ok(request.method) || request.method.empty()) return error("bad method");
    for (const auto& [name, value] : request.headers)
        if (!header_text_ok(name) || !header_text_ok(value) || name.empty()) return error("bad header");
    return {};
}

}  // namespace detail
}  // namespace brivane::http
