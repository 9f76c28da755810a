// Our TURN server (RFC 8656 over UDP). It knows nothing of leases or sockets:
// the caller hands it listening connections, an allocation callback per
// listener and an authentication callback, and it runs its receive loops and
// timers as coroutines on the given executor.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/runtime.h"
#include "turn/conn.h"
#include "turn/errors.h"
#include "turn/stun.h"

namespace brivane::turn {

// Authentication callback: the long-term key for a username in a realm, asked
// for the client at source; an error text refuses the request (401, with the
// text as reason phrase). Called from the server's tasks, possibly at once on
// several threads.
using AuthHandler =
    std::function<Result<Key>(const std::string& username, const std::string& realm, const Endpoint& source)>;

// What an allocation callback hands out: the relay connection and the relayed
// transport address advertised to the client (XOR-RELAYED-ADDRESS).
struct RelayedConn {
    std::shared_ptr<PacketConn> conn;
    Endpoint relayed;
};

// Allocation callback of one listener.
class RelayAllocator {
public:
    virtual ~RelayAllocator() = default;
    // Checked once when the server is created; an error refuses the server.
    virtual Result<void> validate() { return {}; }
    // A relay connection for a new allocation. ipv4 tells whether an IPv4
    // relay address is wanted (false: IPv6); requested_port is 0 for any port,
    // else the one port wanted (the server asks for one only to reserve the
    // port after an even one). An error text refuses the Allocate request
    // with that text as reason phrase (508, or 440 when IPv6 was wanted).
    virtual Result<RelayedConn> allocate(bool ipv4, std::uint16_t requested_port) = 0;
};

struct Listener {
    std::shared_ptr<PacketConn> conn;
    std::shared_ptr<RelayAllocator> allocator;
};

// Passed to the allocation-close notification.
struct AllocationInfo {
    Endpoint client;
    Endpoint relayed;
    std::string username;
};

struct ServerConfig {
    std::string realm;
    std::vector<Listener> listeners;
    AuthHandler auth;
    // Lifetime of a channel binding (refreshed by a new ChannelBind).
    std::chrono::seconds channel_bind_lifetime{600};
    // Optional; called once when an allocation ends, outside any server lock.
    std::function<void(const AllocationInfo&)> on_allocation_closed;
    // SOFTWARE attribute on responses; none when empty.
    std::string software;
    std::chrono::seconds permission_lifetime{300};
    std::chrono::seconds default_allocation_lifetime{600};
    std::chrono::seconds max_allocation_lifetime{3600};
    // How long a nonce the server handed out stays valid (then 438).
    std::chrono::seconds nonce_lifetime{600};
    // How often expired allocations are looked for.
    std::chrono::milliseconds sweep_interval{1000};
    // Optional peer policy: a peer it refuses gets 403 on CreatePermission
    // and ChannelBind. Without it every peer may be permitted.
    std::function<bool(const asio::ip::address& peer)> permit_peer;
    // Live allocations per username at most (486 beyond); 0 for no limit.
    std::size_t max_allocations_per_user = 0;
};

class Server {
public:
    // Checks the configuration (realm, at least one listener with a connection
    // and an allocator, an auth callback; each allocator's validate()) and
    // starts serving on ex. The server then owns the listening connections.
    static Result<std::shared_ptr<Server>> create(const asio::any_io_executor& ex, ServerConfig config);

    // Ends every allocation (closing its relay connection), closes the
    // listening connections and waits until every task of the server is done.
    // Safe to call more than once and from any thread of the runtime.
    Task<void> close();

    // Number of live allocations.
    std::size_t allocation_count() const;

    // Dropping the last handle closes like close() but does not wait. The
    // runtime behind the executor must still exist then.
    ~Server();

    struct Impl;
    explicit Server(std::shared_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace brivane::turn
