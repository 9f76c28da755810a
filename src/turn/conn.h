// The packet connection that the TURN server reads and writes through. The
// server never opens a socket: the caller hands in the listening connection,
// and its allocation callback hands out one relay connection per allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/result.h"
#include "common/runtime.h"
#include "turn/stun.h"

namespace brivane::turn {

struct Datagram {
    std::size_t size = 0;
    Endpoint source;
};

// One slot of a receive batch: the datagram is written into buf. The server
// keeps batch_headroom bytes free in front of buf and batch_tailroom after
// it, where it frames the datagram for its way on without copying it.
struct Packet {
    std::span<std::uint8_t> buf;
    std::size_t size = 0;
    Endpoint source;
};

inline constexpr std::size_t batch_headroom = 48;  // a Data indication's header for an IPv6 peer
inline constexpr std::size_t batch_tailroom = 4;   // its padding

// One datagram of a send batch.
struct Outgoing {
    ByteView data;
    Endpoint to;
};

// Implementations must be safe to use from several runtime threads at once:
// the server receives on one task while other tasks send.
class PacketConn {
public:
    virtual ~PacketConn() = default;

    // Waits for one datagram and copies it into buf (a longer one is cut to
    // buf's size). Fails once the connection is closed, including when close()
    // is called while the receive waits: close must wake it.
    virtual Task<Result<Datagram>> receive_from(std::span<std::uint8_t> buf) = 0;

    // Sends one datagram to an address without waiting. A connection may drop
    // the datagram on purpose and still report the full length.
    virtual Result<std::size_t> send_to(ByteView data, const Endpoint& to) = 0;

    // Waits until at least one datagram is there, then takes as many as are
    // already queued, up to packets.size(), without waiting again; returns
    // how many slots were filled. Slots may come back reordered (a filter
    // moves the refused ones to the end). Fails as receive_from does.
    virtual Task<Result<std::size_t>> receive_batch(std::span<Packet> packets);

    // Sends each datagram as send_to would, without waiting; what cannot be
    // sent is dropped.
    virtual void send_batch(std::span<const Outgoing> out);

    // Where the connection's receives complete, if it is tied to one
    // executor: the server runs its receive loop there.
    virtual std::optional<asio::any_io_executor> executor() const { return std::nullopt; }

    // Connected-socket operations. The server never calls them; a connection
    // may refuse them.
    virtual Task<Result<std::size_t>> receive(std::span<std::uint8_t> buf) = 0;
    virtual Result<std::size_t> send(ByteView data) = 0;
    virtual Result<void> connect(const Endpoint& to) = 0;

    virtual Result<Endpoint> local_address() const = 0;
    // The connected peer, none when not connected.
    virtual std::optional<Endpoint> remote_address() const = 0;

    // Closes the connection and wakes every pending receive. Closing twice is
    // harmless.
    virtual Result<void> close() = 0;
};

}  // namespace brivane::turn
