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
