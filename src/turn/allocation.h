// One allocation: its relay connection, and the permissions and channel
// bindings that decide what may pass it, behind a lock of its own, so that
// traffic through one allocation never waits for another's.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <span>
#include <string>

#include "turn/turn.h"

namespace brivane::turn::detail {

using Clock = std::chrono::steady_clock;

class Allocation {
public:
    Allocation(std::size_t listener, Endpoint client, std::string username, RelayedConn relay,
               TransactionId allocate_tid, Clock::time_point expires);

    const std::size_t listener;
    const Endpoint client;
    const std::string username;
    const std::shared_ptr<PacketConn> relay;
    const Endpoint relayed;
    const TransactionId allocate_tid;
    // Set before the allocation is published, read-only afterwards.
    Bytes allocate_response;

    bool ended() const { return ended_.load(std::memory_order_acquire); }
    // Marks the allocation ended; true only for the first caller.
    bool end() { return !ended_.exchange(true, std::memory_order_acq_rel); }

    void refresh(Clock::time_point expires);
    bool expired(Clock::time_point now) const;
    void permit(std::span<const Endpoint> peers, Clock::time_point until);
    // Binds channel to peer (and permits the peer), unless either is bound
    // to another; false then.
    bool bind_channel(std::uint16_t channel, const Endpoint& peer, Clock::time_point now,
                      Clock::time_point channel_until, Clock::time_point permission_until);

    // The data path, one lock each.
    // The peer of a live channel whose peer is permitted.
    std::optional<Endpoint> channel_peer(std::uint16_t channel, Clock::time_point now) const;
    bool permitted(const asio::ip::address& peer, Clock::time_point now) const;
    // How a datagram from source goes to the client: nothing when the peer
    // is not permitted; else over its channel, or 0 for a Data indication.
    std::optional<std::uint16_t> route_from(const Endpoint& source, Clock::time_point now) const;

    // Forgets permissions and channels that lapsed.
    void sweep(Clock::time_point now);

private:
    struct Channel {
        Endpoint peer;
        Clock::time_point expires;
    };
    bool permitted_locked(const asio::ip::address& peer, Clock::time_point now) const;
    void forget_peer_of(std::map<std::uint16_t, Channel>::iterator channel);

    // Shared by the data path's readers: the client's thread and the
    // peer's may read at once.
    mutable std::shared_mutex mu_;
    Clock::time_point expires_;
    std::map<asio::ip::address, Clock::time_point> permissions_;
    std::map<std::uint16_t, Channel> channels_;
    std::map<Endpoint, std::uint16_t> channel_of_peer_;
    std::atomic<bool> ended_{false};
};

}  // namespace brivane::turn::detail
