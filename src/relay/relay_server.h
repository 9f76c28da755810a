// The relay's TURN server: the credential and allocation callbacks and the
// socket wrapper that enforce a RelayPolicy, and starting a server with them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "common/runtime.h"
#include "relay/policy.h"
#include "turn/turn.h"
#include "turn/udp_conn.h"

namespace brivane::relay {

inline constexpr std::string_view relay_realm = "brivane-relay";
inline constexpr uint16_t first_relay_port = 49160;
inline constexpr uint16_t last_relay_port = 49200;
inline constexpr uint64_t max_allocations = 40;
inline constexpr size_t max_username_bytes = 240;
inline constexpr uint64_t max_credential_seconds = 600;

// Credentials "expiry:x:y" whose password is the base64 HMAC-SHA1 of the
// username, keyed with the lease's TURN secret as text.
class LeaseAuthHandler {
public:
    explicit LeaseAuthHandler(RelayPolicyPtr policy) : policy_(std::move(policy)) {}

    Result<turn::Key> operator()(const std::string& username, const std::string& realm,
                                 const turn::Endpoint& source) const {
        return authenticate(username, realm, source, unix_now(), Clock::now());
    }
    // At the given wall-clock second and monotonic instant.
    Result<turn::Key> authenticate(const std::string& username, const std::string& realm,
                                   const turn::Endpoint& source, uint64_t unix_seconds, Clock::time_point now) const;

private:
    RelayPolicyPtr policy_;
};

// The wrapper around each of the server's UDP sockets: traffic from or to
// addresses the policy does not allow is dropped, relay sockets pass only
// media packets, and every arrival is charged to the bandwidth bucket.
class RelayConn final : public turn::PacketConn {
public:
    RelayConn(std::shared_ptr<turn::PacketConn> socket, RelayPolicyPtr policy, bool relay);
    ~RelayConn() override;

    Task<Result<turn::Datagram>> receive_from(std::span<std::uint8_t> buf) override;
    Result<std::size_t> send_to(turn::ByteView data, const turn::Endpoint& to) override;
    // The same checks for a whole batch, with one clock reading and each of
    // the policy's locks taken once.
    Task<Result<std::size_t>> receive_batch(std::span<turn::Packet> packets) override;
    void send_batch(std::span<const turn::Outgoing> out) override;
    std::optional<asio::any_io_executor> executor() const override { return socket_->executor(); }
    Task<Result<std::size_t>> receive(std::span<std::uint8_t> buf) override;
    Result<std::size_t> send(turn::ByteView data) override;
    Result<void> connect(const turn::Endpoint& to) override;
    Result<turn::Endpoint> local_address() const override;
    std::optional<turn::Endpoint> remote_address() const override;
    Result<void> close() override;

private:
    // A failed receive's error; a close during the wait ends it as stopped.
    Error receive_error(Error e) const;

    std::shared_ptr<turn::PacketConn> socket_;
    RelayPolicyPtr policy_;
    std::atomic<bool> closed_{false};
    const bool relay_;
};

// Hands out relay sockets on 49160 to 49200, at most 40 at a time, and
// advertises them at the relay address (the user's public IPv4 address).
// Relay sockets go to the executors in turn, so that the allocations are
// shared out between the threads that run them.
class RelayPortAllocator final : public turn::RelayAllocator {
public:
    RelayPortAllocator(asio::any_io_executor ex, RelayPolicyPtr policy, IpAddress relay_address)
        : RelayPortAllocator(std::vector{std::move(ex)}, std::move(policy), relay_address) {}
    // one_thread: each executor runs on one thread (see UdpConn::set_one_thread).
    RelayPortAllocator(std::vector<asio::any_io_executor> executors, RelayPolicyPtr policy, IpAddress relay_address,
                       bool one_thread = false)
        : executors_(std::move(executors)),
          policy_(std::move(policy)),
          relay_address_(relay_address),
          one_thread_(one_thread) {}

    Result<turn::RelayedConn> allocate(bool ipv4, std::uint16_t requested_port) override;

private:
    std::vector<asio::any_io_executor> executors_;
    std::atomic<size_t> next_{0};
    RelayPolicyPtr policy_;
    IpAddress relay_address_;
    bool one_thread_;
};

// The relay's own threads, one event loop each, so that nothing else in the
// process (the window, the commands on the shared runtime) can hold up a
// datagram.
class RelayThreads {
public:
    explicit RelayThreads(unsigned count);
    ~RelayThreads();
    RelayThreads(const RelayThreads&) = delete;
    RelayThreads& operator=(const RelayThreads&) = delete;

    std::vector<asio::any_io_executor> executors() const;
    // True on one of these threads.
    bool runs_here() const;

private:
    std::vector<std::unique_ptr<asio::io_context>> contexts_;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
    std::vector<std::thread> threads_;
};

struct RelayServerOptions {
    // Threads of the relay's own; 0 picks a few, by the machine's cores.
    unsigned threads = 0;
};

// A running relay server.
class RelayServer {
public:
    RelayServer(std::shared_ptr<turn::Server> server, uint16_t port, std::unique_ptr<RelayThreads> threads = {})
        : threads_(std::move(threads)), server_(std::move(server)), port_(port) {}
    // Stops the relay's threads; a server not closed before is closed now
    // without waiting.
    ~RelayServer();

    // The TURN port it listens on.
    uint16_t port() const { return port_; }
    // Ends every allocation, closes every socket and waits until the
    // server's tasks are done. Safe to call more than once, from any executor.
    Task<void> close() { co_await server_->close(); }

private:
    std::unique_ptr<RelayThreads> threads_;
    std::shared_ptr<turn::Server> server_;
    uint16_t port_;
};

using RelayServerPtr = std::shared_ptr<RelayServer>;

// Binds the TURN port on every IPv4 interface (0: any free port) and starts
// the server on threads of its own; ex is the caller's. With more than one
// thread, each reads its own socket on the port (SO_REUSEPORT) and relay
// sockets are shared out between them. Fails with "Port TURN indisponible"
// or "Démarrage TURN impossible".
Result<RelayServerPtr> start_relay_server(const asio::any_io_executor& ex, uint16_t port, IpAddress relay_address,
                                          RelayPolicyPtr policy, RelayServerOptions options = {});

}  // namespace brivane::relay
