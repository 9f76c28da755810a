// Fetching the service's lease key, over the HTTPS client.
#include "relay/lease.h"
#include "relay/messages.h"

namespace brivane::relay {

Result<std::shared_ptr<http::Client>> new_relay_client() {
    auto client = http::Client::create();
    if (!client) return error(text::https_unavailable);
    return std::move(client).value();
}

namespace {

// The order of the tests decides which text is shown: an error status is reported as such whatever
// the body holds.
Result<LeaseKeyPtr> read_key_answer(const Result<http::Response>& response, std::string_view origin) {
    if (!response) return error(text::backend_unreachable);
    if (response->status >= 400) return error(text::relay_not_configured);
    if (response->body_error) return error(text::key_invalid);
    auto doc = parse_json_strict(response->body);
    if (!doc) return error(text::key_invalid);

    const Json null_value;
    // null_value stands in for an absent member, so the references bind without a copy and the
    // string test fails on it.
    const Json& issuer = doc->is_object() && doc->contains("issuer") ? (*doc)["issuer"] : null_value;
    if (!issuer.is_string() || issuer.get_ref<const std::string&>() != origin)
        return error(text::issuer_incorrect);
    // The issuer test has already established that doc is an object. Without a "key",
    // read_lease_key gets null and refuses it.
    const Json& key = doc->contains("key") ? (*doc)["key"] : null_value;
    return read_lease_key(key);
}

}  // namespace

// origin is taken by value, so it lives in the coroutine and is still there for the issuer test
// after the wait.
Task<Result<LeaseKeyPtr>> fetch_relay_key(http::Client& client, std::string origin) {
    http::Request request;
    request.method = "GET";
    request.url = origin + "/api/relay/public-key";
    request.answer_limit = relay_answer_limit;
    auto response = co_await client.exchange(std::move(request));
    co_return read_key_answer(response, origin);
}

}  // namespace brivane::relay
