// A small HTTPS client for the service's endpoints: https only, redirects are
// handed back instead of followed, and every request has one time limit for
// the whole exchange. Requests block; call them from the blocking pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace brivane::http {

using Header = std::pair<std::string, std::string>;

inline constexpr std::size_t default_answer_limit = 64 * 1024;

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::string body;
    std::chrono::milliseconds timeout{5000};  // connection, sending and the whole answer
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

    // Sends one request. An error means that no response head arrived (bad
    // or non-https URL, name resolution, connection, TLS, time limit).
    // Serialised per client: one exchange at a time.
    Result<Response> send(const Request& request);

private:
    Client() = default;
    std::mutex mutex_;
    void* handle_ = nullptr;  // the reused connection state
};

}  // namespace brivane::http
