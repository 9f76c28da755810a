/*
 * Decides whether a datagram may pass, by peer, lease deadline and rate, all against one shared
 * RelayPolicy. Peer checks read the deadline and the peer set under the reader-writer lock, while
 * the token bucket is refilled and charged under its own mutex, so neither waits for the other.
 * When a holder leaves by an exception, that lock's flag stays set and later checks through it
 * refuse. Callers pass in the clock reading, so a batch is judged at a single instant.
 */
#include "relay/policy.h"

#include <algorithm>
#include <exception>

namespace brivane::relay {
namespace {

// Marks a lock poisoned when its holder leaves by an exception.
class PoisonOnThrow {
public:
    // The count of exceptions already in flight is the baseline: a guard built during unwinding
    // reacts only to one thrown in its own scope.
    explicit PoisonOnThrow(std::atomic<bool>& flag) : flag_(flag), pending_(std::uncaught_exceptions()) {}
    ~PoisonOnThrow() {
        if (std::uncaught_exceptions() > pending_) flag_ = true;
    }

private:
    std::atomic<bool>& flag_;
    int pending_;
};

// Far enough for any lease, near enough to stay clear of the clock's range.
Clock::duration seconds_from(uint64_t seconds) {
    // 3,153,600,000 seconds, about 3.2e18 nanoseconds, still fits a signed 64-bit tick count; a
    // larger uint64_t could overflow when added to now.
    constexpr uint64_t limit = 100ull * 365 * 24 * 3600;
    return std::chrono::seconds(std::min(seconds, limit));
}

void set_deadline(RelayPolicy& policy, Clock::time_point deadline) {
    std::unique_lock guard(policy.lock);
    // The old deadline may stay, because the peer checks refuse on the flag before they look at
    // it.
    if (policy.lock_poisoned) return;
    PoisonOnThrow poison(policy.lock_poisoned);
    policy.deadline = deadline;
}

// With the bandwidth mutex held.
bool take_tokens_locked(RelayPolicy& policy, double cost, uint64_t counted, Clock::time_point now) {
    const double elapsed =
        now > policy.last_refill ? std::chrono::duration<double>(now - policy.last_refill).count() : 0.0;
    policy.last_refill = now;
    // The bucket holds a tenth of a second's worth however long it was idle: at 80,000,000 bits
    // per second the rate is 10,000,000 bytes and the cap 1,000,000. A cost above the cap is
    // refused at any fill.
    policy.tokens = std::min(policy.tokens + elapsed * policy.rate, policy.rate / 10);
    if (cost > policy.tokens) return false;
    policy.tokens -= cost;
    policy.relayed_bytes.fetch_add(counted, std::memory_order_relaxed);
    return true;
}

bool take_tokens(RelayPolicy& policy, double cost, uint64_t counted, Clock::time_point now) {
    std::lock_guard guard(policy.bandwidth);
    if (policy.bandwidth_poisoned) return false;
    PoisonOnThrow poison(policy.bandwidth_poisoned);
    return take_tokens_locked(policy, cost, counted, now);
}

// An arrival pays for its way in and its way out.
double arrival_cost(uint64_t n) { return 2 * double(n + per_packet_overhead); }

// With policy.lock held. The deadline itself already counts as over, which lets expire_policy
// refuse from the very instant it is given.
bool allowed_locked(const RelayPolicy& policy, const IpAddress& ip, Clock::time_point now) {
    return now < policy.deadline && !policy.peers.empty() && policy.peers.count(ip) != 0;
}

}  // namespace

RelayPolicyPtr new_relay_policy(std::string secret, const std::vector<IpAddress>& peers, uint64_t seconds_left,
                                uint64_t max_bps, Clock::time_point now) {
    auto policy = std::make_shared<RelayPolicy>();
    policy->secret = std::move(secret);
    policy->deadline = now + seconds_from(seconds_left);
    policy->peers.insert(peers.begin(), peers.end());
    policy->rate = double(max_bps) / 8;
    // The bucket starts empty and fills from this moment, so the first datagram needs a little
    // time to have passed.
    policy->last_refill = now;
    return policy;
}

void extend_policy(RelayPolicy& policy, uint64_t seconds_left, Clock::time_point now) {
    set_deadline(policy, now + seconds_from(seconds_left));
}

void expire_policy(RelayPolicy& policy, Clock::time_point now) { set_deadline(policy, now); }

bool is_allowed_peer(const RelayPolicy& policy, const IpAddress& ip, Clock::time_point now) {
    std::shared_lock guard(policy.lock);
    if (policy.lock_poisoned) return false;
    return allowed_locked(policy, ip, now);
}

void check_peers(const RelayPolicy& policy, std::span<const IpAddress> ips, std::span<bool> allowed,
                 Clock::time_point now) {
    std::shared_lock guard(policy.lock);
    const bool poisoned = policy.lock_poisoned;
    for (size_t i = 0; i < ips.size() && i < allowed.size(); ++i)
        allowed[i] = !poisoned && allowed_locked(policy, ips[i], now);
}

void admit_arrivals(RelayPolicy& policy, std::span<const uint64_t> sizes, std::span<bool> pass,
                    Clock::time_point now) {
    std::lock_guard guard(policy.bandwidth);
    const bool poisoned = policy.bandwidth_poisoned;
    PoisonOnThrow poison(policy.bandwidth_poisoned);
    for (size_t i = 0; i < sizes.size() && i < pass.size(); ++i) {
        // Entries refused earlier cost nothing. The rest are charged in order, so a small datagram
        // can still pass after a larger one was refused.
        if (!pass[i]) continue;
        pass[i] = !poisoned && take_tokens_locked(policy, arrival_cost(sizes[i]), sizes[i], now);
    }
}

bool take_bandwidth(RelayPolicy& policy, uint64_t n, Clock::time_point now) {
    return take_tokens(policy, double(n + per_packet_overhead), n, now);
}

bool admit_arrival(RelayPolicy& policy, uint64_t n, Clock::time_point now) {
    return take_tokens(policy, arrival_cost(n), n, now);
}

void count_departure(RelayPolicy& policy, uint64_t n) {
    policy.relayed_bytes.fetch_add(n, std::memory_order_relaxed);
}

bool is_media_packet(std::span<const uint8_t> d) {
    const size_t n = d.size();
    // The length is tested first in each rule, so no index runs past the data. Bytes 4 to 7 are
    // STUN's magic cookie.
    if (n >= 20 && d[0] <= 3 && d[4] == 0x21 && d[5] == 0x12 && d[6] == 0xA4 && d[7] == 0x42) return true;
    if (n >= 13 && d[0] >= 20 && d[0] <= 63 && d[1] == 0xFE) return true;
    // 128 to 191 are the first bytes whose top two bits are 10, which is RTP version 2; 12 bytes
    // is its fixed header.
    if (n >= 12 && d[0] >= 128 && d[0] <= 191) return true;
    return false;
}

}  // namespace brivane::relay
