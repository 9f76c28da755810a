// A small HTTPS client for the service's endpoints: https only, redirects are
// handed back instead of followed, every request has one time limit for the
// whole exchange and a bound on the size of its answer. Requests run on the
// runtime's reactor: an exchange in flight parks no thread.
//
// The implementation is a file per system (libcurl's multi interface on
// asio, WinHTTP's asynchronous mode on Windows); this header and
// http_client.cpp are shared.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/runtime.h"

namespace brivane::http {

using Header = std::pair<std::string, std::string>;

inline constexpr std::size_t default_answer_limit = 64 * 1024;

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::string body;
    // Connection, sending and the whole answer, counted from the moment the
    // request is made.
    std::chrono::milliseconds timeout{5000};
    // The largest answer body taken, announced or as it arrives; past it the
    // transfer is cut and the body counts as unreadable. The head has a
    // bound of the same size.
    std::size_t answer_limit = default_answer_limit;
};

struct Response {
    long status = 0;
    std::string body;
    // Set when the head arrived but the body could not be read to its end,
    // or was larger than the request's answer limit.
    std::optional<std::string> body_error;
};

// A request with "Authorization: Bearer <token>" added.
Request with_bearer(Request request, std::string_view token);
// A request carrying value as its compact JSON body.
Request with_json_body(Request request, const Json& value);

class Client {
public:
    // Fails when the HTTPS machinery is unavailable.
    static Result<std::shared_ptr<Client>> create();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends one request on the io_context of the awaiting coroutine. An
    // error means that no response head arrived (bad or non-https URL, name
    // resolution, connection, TLS, time limit). Any number may be in flight.
    Task<Result<Response>> exchange(Request request);

    // The same, waited for on the calling thread with an io_context of its
    // own: for tools and tests, never from the runtime.
    Result<Response> send(const Request& request);

    struct Backend;  // what the system's implementation keeps per client

private:
    explicit Client(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}
    std::shared_ptr<Backend> backend_;
};

namespace detail {
// The checks every implementation makes before anything is sent: an https
// URL with a host, a method and headers without line breaks.
Result<void> check_request(const Request& request);
}  // namespace detail

}  // namespace brivane::http
