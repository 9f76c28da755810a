// The record shared by every piece of one relay server: the TURN secret, the
// allowed peers and the lease deadline behind one reader-writer lock, the
// bandwidth bucket behind its own mutex, and the traffic counters.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "relay/lease.h"

namespace brivane::relay {

using Clock = std::chrono::steady_clock;

struct RelayPolicy {
    // Secret, deadline and peers.
    mutable std::shared_mutex lock;
    std::atomic<bool> lock_poisoned{false};
    std::string secret;
    Clock::time_point deadline;
    std::unordered_set<IpAddress> peers;

    // The bandwidth bucket.
    std::mutex bandwidth;
    std::atomic<bool> bandwidth_poisoned{false};
    double tokens = 0;  // bytes that may pass now
    double rate = 0;    // bytes per second
    Clock::time_point last_refill;

    // Read without a lock by the relay's status.
    std::atomic<uint64_t> relayed_bytes{0};
    std::atomic<uint64_t> allocations{0};
};

using RelayPolicyPtr = std::shared_ptr<RelayPolicy>;

inline constexpr uint64_t per_packet_overhead = 64;

RelayPolicyPtr new_relay_policy(std::string secret, const std::vector<IpAddress>& peers, uint64_t seconds_left,
                                uint64_t max_bps, Clock::time_point now = Clock::now());
// Moves the deadline to now + seconds_left.
void extend_policy(RelayPolicy& policy, uint64_t seconds_left, Clock::time_point now = Clock::now());
// Moves the deadline to now: from then on every check refuses.
void expire_policy(RelayPolicy& policy, Clock::time_point now = Clock::now());

bool is_allowed_peer(const RelayPolicy& policy, const IpAddress& ip, Clock::time_point now = Clock::now());

// One leg of n bytes: refills the bucket, then takes n + 64 tokens and counts
// n relayed bytes, or refuses and takes nothing.
bool take_bandwidth(RelayPolicy& policy, uint64_t n, Clock::time_point now = Clock::now());

// A datagram of n bytes arriving at one of the server's sockets, charged for
// both of its legs (in and out) at once: 2 × (n + 64) tokens, n bytes counted.
// Its way out is then only counted (count_departure), never charged again, so
// that under overload what passes stays at the limit instead of being refused
// on the way out after it was paid for on the way in.
bool admit_arrival(RelayPolicy& policy, uint64_t n, Clock::time_point now = Clock::now());
void count_departure(RelayPolicy& policy, uint64_t n);

// Batch forms of the checks above, with one clock reading and each lock
// taken once for the whole batch; the outcome is that of checking the
// datagrams one by one in order at that instant.
// allowed[i] = is_allowed_peer(ips[i]).
void check_peers(const RelayPolicy& policy, std::span<const IpAddress> ips, std::span<bool> allowed,
                 Clock::time_point now);
// For each i still passing: admit_arrival(sizes[i]); a refused one stops passing.
void admit_arrivals(RelayPolicy& policy, std::span<const uint64_t> sizes, std::span<bool> pass,
                    Clock::time_point now);

// STUN, DTLS, RTP or RTCP by the first-byte rules of RFC 7983.
bool is_media_packet(std::span<const uint8_t> data);

}  // namespace brivane::relay
