/*
 * Maps each error code to the fixed text that accompanies it in an error response. The returned
 * views refer to string literals, so they stay valid for the whole run and need no copy.
 */
#include "turn/errors.h"

namespace brivane::turn {

std::string_view reason_phrase(ErrorCode code) {
    switch (code) {
    case ErrorCode::bad_request: return "Bad Request";
    case ErrorCode::unauthorized: return "Unauthorized";
    case ErrorCode::forbidden: return "Forbidden";
    case ErrorCode::unknown_attribute: return "Unknown Attribute";
    case ErrorCode::allocation_mismatch: return "Allocation Mismatch";
    case ErrorCode::stale_nonce: return "Stale Nonce";
    case ErrorCode::address_family_not_supported: return "Address Family not Supported";
    case ErrorCode::wrong_credentials: return "Wrong Credentials";
    case ErrorCode::unsupported_transport: return "Unsupported Transport Protocol";
    case ErrorCode::peer_address_family_mismatch: return "Peer Address Family Mismatch";
    case ErrorCode::allocation_quota_reached: return "Allocation Quota Reached";
    case ErrorCode::server_error: return "Server Error";
    case ErrorCode::insufficient_capacity: return "Insufficient Capacity";
    }
    // Reached only by a number cast to ErrorCode that matches no enumerator, such as 499.
    return "Error";
}

}  // namespace brivane::turn
