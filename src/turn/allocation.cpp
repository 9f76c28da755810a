/*
 * Keeps the state that decides whether a datagram may pass one allocation: permissions by peer
 * address, channels by number, and a reverse map from peer to channel. Control requests change
 * these under the exclusive lock, while the data path reads them under a shared one. Lapsed
 * entries stay until a sweep or a rebinding, so each lookup compares the deadline with the
 * caller's clock reading.
 */
#include "turn/allocation.h"

namespace brivane::turn::detail {

Allocation::Allocation(std::size_t listener_index, Endpoint client_address, std::string user, RelayedConn relay_conn,
                       TransactionId tid, Clock::time_point expires)
    : listener(listener_index),
      client(client_address),
      username(std::move(user)),
      relay(std::move(relay_conn.conn)),
      relayed(relay_conn.relayed),
      allocate_tid(tid),
      expires_(expires) {}

void Allocation::refresh(Clock::time_point expires) {
    std::lock_guard lock(mu_);
    expires_ = expires;
}

bool Allocation::expired(Clock::time_point now) const {
    std::shared_lock lock(mu_);
    // A deadline is exclusive throughout: at the very instant of expires_ the allocation has
    // already expired.
    return expires_ <= now;
}

void Allocation::permit(std::span<const Endpoint> peers, Clock::time_point until) {
    std::lock_guard lock(mu_);
    // Keyed by address without the port, so permitting one endpoint lets through every port of
    // that host. A repeated address simply gets the new deadline.
    for (const auto& p : peers) permissions_[p.address()] = until;
}

bool Allocation::bind_channel(std::uint16_t channel, const Endpoint& peer, Clock::time_point now,
                              Clock::time_point channel_until, Clock::time_point permission_until) {
    std::lock_guard lock(mu_);
    // A channel keeps its peer, and a peer its channel, while bound.
    for (const auto& [n, c] : channels_)
        if (c.expires > now && (n == channel) != (c.peer == peer)) return false;
    // A lapsed channel may still point at a former peer; its reverse entry has to go before the
    // number is reused, or that peer's datagrams would leave on a channel now bound to another.
    if (auto old = channels_.find(channel); old != channels_.end()) forget_peer_of(old);
    channels_[channel] = Channel{peer, channel_until};
    channel_of_peer_[peer] = channel;
    permissions_[peer.address()] = permission_until;
    return true;
}

void Allocation::forget_peer_of(std::map<std::uint16_t, Channel>::iterator channel) {
    // The peer may have been bound to a new channel since this one lapsed.
    auto it = channel_of_peer_.find(channel->second.peer);
    if (it != channel_of_peer_.end() && it->second == channel->first) channel_of_peer_.erase(it);
}

// The caller must hold mu_, shared or exclusive.
bool Allocation::permitted_locked(const asio::ip::address& peer, Clock::time_point now) const {
    auto it = permissions_.find(peer);
    return it != permissions_.end() && it->second > now;
}

std::optional<Endpoint> Allocation::channel_peer(std::uint16_t channel, Clock::time_point now) const {
    std::shared_lock lock(mu_);
    auto it = channels_.find(channel);
    if (it == channels_.end() || it->second.expires <= now) return std::nullopt;
    if (!permitted_locked(it->second.peer.address(), now)) return std::nullopt;
    return it->second.peer;
}

bool Allocation::permitted(const asio::ip::address& peer, Clock::time_point now) const {
    std::shared_lock lock(mu_);
    return permitted_locked(peer, now);
}

std::optional<std::uint16_t> Allocation::route_from(const Endpoint& source, Clock::time_point now) const {
    std::shared_lock lock(mu_);
    if (!permitted_locked(source.address(), now)) return std::nullopt;
    auto it = channel_of_peer_.find(source);
    // Zero means permitted but without a live channel, unlike nullopt, which means drop.
    if (it == channel_of_peer_.end()) return std::uint16_t{0};
    auto c = channels_.find(it->second);
    if (c == channels_.end() || c->second.expires <= now) return std::uint16_t{0};
    return it->second;
}

void Allocation::sweep(Clock::time_point now) {
    std::lock_guard lock(mu_);
    std::erase_if(permissions_, [now](const auto& p) { return p.second <= now; });
    for (auto it = channels_.begin(); it != channels_.end();) {
        if (it->second.expires <= now) {
            // Reads the channel's entry, so it must come before the erase.
            forget_peer_of(it);
            it = channels_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace brivane::turn::detail
