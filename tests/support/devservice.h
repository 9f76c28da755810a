// The local stand-in service on port 443 for a test binary (which runs in a
// network of its own), and requests to its control endpoints. Needs
// BRIVANE_DEVSERVICE, BRIVANE_TEST_CERT and BRIVANE_TEST_KEY, and the
// system's folder of this one on the include path.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "devservice_process.h"
#include "platform/http/http_client.h"

namespace brivane::fixture {

// Null when it would not start (no certificate, or the port is taken).
inline DevService* start_devservice() {
    auto* service = new DevService();
    if (service->ready()) return service;
    delete service;
    return nullptr;
}

inline void stop_devservice(DevService*& service) {
    delete service;
    service = nullptr;
}

// What the service answered (null for an empty body), or null when it
// refused.
inline Json service_call(const std::string& origin, const std::string& method, const std::string& path,
                         const Json& body = Json::object()) {
    // One io_context for every call, so that they share one connection:
    // tests poll, and a handshake for each poll is memory churn that a
    // sanitizer's quarantine turns into growth.
    static asio::io_context io;
    static auto client = http::Client::create();
    http::Request request;
    request.method = method;
    request.url = origin + path;
    if (method == "POST") request = http::with_json_body(std::move(request), body);
    std::optional<Result<http::Response>> response;
    auto exchange = [&]() -> Task<void> { response.emplace(co_await (*client)->exchange(request)); };
    io.restart();
    asio::co_spawn(io, exchange, asio::detached);
    io.run();
    if (!response || !*response || (*response)->status >= 300) return nullptr;
    const std::string& text = (*response)->body;
    return text.empty() ? Json(nullptr) : Json::parse(text);
}

}  // namespace brivane::fixture
