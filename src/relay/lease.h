// Relay leases: the service's verification key, the signed lease tokens that
// authorise a relay run, the test a renewal must pass, and the public IPv4
// test for the relay's own address and the peers a lease names.
#pragma once

#include <asio/ip/address.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "platform/http/http_client.h"

namespace brivane::relay {

using IpAddress = asio::ip::address;

inline constexpr std::string_view start_audience = "brivane-node";
inline constexpr std::string_view renewal_audience = "brivane-node-lease";
inline constexpr size_t max_token_bytes = 16384;
// The key document and a heartbeat's answer are a few hundred bytes, and a
// lease at most max_token_bytes: room enough for either.
inline constexpr size_t relay_answer_limit = 64 * 1024;

// The standard text forms of an IPv4 or IPv6 address, read whole: nothing
// around them (no NUL, space, zone, brackets or port), and no IPv4 part with
// a leading zero. Needs no system header, so it reads the same everywhere.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// False for every IPv6 address and for the non-public IPv4 ranges.
bool is_public_ipv4(const IpAddress& ip);

// Wall-clock UTC seconds since the Unix epoch (0 before it).
uint64_t unix_now();

struct Claims {
    std::string iss;
    std::string aud;
    std::string sub;
    std::string user_id;
    std::string node_id;
    std::string jti;
    uint64_t iat = 0;
    uint64_t exp = 0;
    std::vector<std::string> scopes;
    std::string max_bandwidth;
    uint64_t max_bandwidth_bps = 0;
    std::string instance_id;
    std::string external_ip;
    uint16_t port = 0;
    uint64_t max_bps = 0;
    std::vector<IpAddress> peers;
    std::string turn_secret;
};

// The public key leases are checked with, made from a JSON Web Key. Several
// key types can be read; only an Ed25519 one ever lets a lease verify.
class LeaseKey;
using LeaseKeyPtr = std::shared_ptr<const LeaseKey>;

// Reads a JSON Web Key; fails with "Clé publique invalide".
Result<LeaseKeyPtr> read_lease_key(const Json& jwk);

// The relay's HTTPS client for one run; fails with "HTTPS indisponible".
Result<std::shared_ptr<http::Client>> new_relay_client();

// GET origin + "/api/relay/public-key" and read the key document, within the
// request's time limit. The client must outlive the task.
Task<Result<LeaseKeyPtr>> fetch_relay_key(http::Client& client, std::string origin);

// Verifies a lease token for the audience and the origin at the given time
// (seconds since the epoch); the short form uses the wall clock.
Result<Claims> verify_lease(std::string_view token, const LeaseKey& key, std::string_view audience,
                            std::string_view origin, uint64_t now);
Result<Claims> verify_lease(std::string_view token, const LeaseKey& key, std::string_view audience,
                            std::string_view origin);

// What a run keeps to test its renewals against.
struct RenewalSettings {
    std::string instance_id;  // this process's instance id
    std::string external_ip;  // the text given at start, unchanged
    uint16_t port = 0;        // the TURN port given at start
    uint32_t max_mbps = 0;    // the limit given at start
    IpAddress relay_address;  // external_ip parsed
};

// Accepts a verified renewal for the run of the start lease, or fails with
// "Bail non autorisé".
Result<void> check_renewal(const Claims& renewal, const Claims& start, const RenewalSettings& settings,
                           uint64_t now);
Result<void> check_renewal(const Claims& renewal, const Claims& start, const RenewalSettings& settings);

}  // namespace brivane::relay
