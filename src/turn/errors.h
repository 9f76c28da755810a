// Every error code, reason phrase and error text of the TURN library, in one
// place, so that tests and callers compare against the same values.
#pragma once

#include <cstdint>
#include <string_view>

namespace brivane::turn {

// STUN/TURN error codes used in error responses.
enum class ErrorCode : std::uint16_t {
    bad_request = 400,
    unauthorized = 401,
    forbidden = 403,
    unknown_attribute = 420,
    allocation_mismatch = 437,
    stale_nonce = 438,
    address_family_not_supported = 440,
    wrong_credentials = 441,
    unsupported_transport = 442,
    peer_address_family_mismatch = 443,
    allocation_quota_reached = 486,
    server_error = 500,
    insufficient_capacity = 508,
};

// The standard reason phrase of a code; used when no callback text applies.
std::string_view reason_phrase(ErrorCode code);

// Error texts of the library's own operations (Result errors, not wire data).
namespace errors {
inline constexpr std::string_view truncated = "truncated message";
inline constexpr std::string_view not_stun = "not a STUN message";
inline constexpr std::string_view bad_length = "bad message length";
inline constexpr std::string_view bad_attribute = "malformed attribute";
inline constexpr std::string_view after_fingerprint = "attribute after FINGERPRINT";
inline constexpr std::string_view not_channel_data = "not a ChannelData message";
inline constexpr std::string_view missing_attribute = "attribute missing";
inline constexpr std::string_view no_realm = "realm missing";
inline constexpr std::string_view no_listener = "no listening connection";
inline constexpr std::string_view no_auth = "authentication callback missing";
inline constexpr std::string_view no_allocator = "allocation callback missing";
inline constexpr std::string_view conn_closed = "connection closed";
inline constexpr std::string_view server_closed = "server closed";
}  // namespace errors

}  // namespace brivane::turn
