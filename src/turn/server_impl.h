// The inside of the TURN server, shared by its files: the tables and tasks
// (server.cpp), the request handlers (requests.cpp, allocate.cpp) and the
// relay path (relay_path.cpp).
#pragma once

#include <array>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "turn/allocation.h"
#include "turn/nonce.h"
#include "turn/signal.h"
#include "turn/turn.h"

namespace brivane::turn {

namespace detail {

struct TupleKey {
    std::size_t listener;
    Endpoint client;
    bool operator<(const TupleKey& o) const {
        if (listener != o.listener) return listener < o.listener;
        return client < o.client;
    }
};

struct Reservation {
    RelayedConn relay;
    Clock::time_point expires;
};

struct Authenticated {
    std::string username;
    Key key;
};

inline std::uint32_t seconds_of(Clock::duration d) {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    return s <= 0 ? 0 : static_cast<std::uint32_t>(s);
}

// The receive slots of one loop, allocated once when the loop starts. A
// listening connection's batches are larger: they fan out over many relay
// connections, and the larger the batch, the more each of those sends at once.
struct BatchBuffer {
    static constexpr std::size_t max_slots = 64;
    static constexpr std::size_t listener_slots = 64;
    static constexpr std::size_t relay_slots = 16;
    // Jumbo frames fit; longer datagrams are dropped.
    static constexpr std::size_t capacity = 9216;
    static constexpr std::size_t stride = batch_headroom + capacity + batch_tailroom;

    explicit BatchBuffer(std::size_t slots);
    std::vector<std::uint8_t> storage;
    std::vector<Packet> packets;
};

}  // namespace detail

struct Server::Impl : std::enable_shared_from_this<Impl> {
    using Allocation = detail::Allocation;
    using AllocationPtr = std::shared_ptr<Allocation>;
    using Clock = detail::Clock;

    Impl(const asio::any_io_executor& e, ServerConfig c, detail::Nonces n);

    asio::any_io_executor ex;
    asio::strand<asio::any_io_executor> sweep_strand;
    asio::steady_timer sweep_timer;
    const ServerConfig cfg;
    const detail::Nonces nonces;

    // Guards the tables and the task count; never held across a send. The
    // relay path only looks up, sharing it between its threads.
    mutable std::shared_mutex mu;
    std::atomic<bool> closing{false};
    std::size_t tasks = 0;
    std::map<detail::TupleKey, AllocationPtr> allocations;
    std::map<Bytes, detail::Reservation> reservations;
    detail::Signal done;

    // ---- tasks and shutdown (server.cpp) ----
    template <class Make>
    void spawn(const asio::any_io_executor& on, Make make) {
        {
            std::lock_guard lock(mu);
            ++tasks;
        }
        spawn_counted(on, std::move(make));
    }
    // For a task already counted in `tasks` under the lock.
    template <class Make>
    void spawn_counted(const asio::any_io_executor& on, Make make) {
        asio::co_spawn(on, make(), [self = shared_from_this()](std::exception_ptr) { self->task_ended(); });
    }
    void task_ended();
    bool is_closing() const { return closing.load(std::memory_order_acquire); }
    void shutdown();
    // Closes the relay connections of allocations already out of the table.
    void finish(const std::vector<AllocationPtr>& ended);
    void end_allocation(const AllocationPtr& a);
    // Starts the receive loop of a new allocation, on its connection's executor.
    void start_relay_loop(const AllocationPtr& a);
    AllocationPtr allocation_of(std::size_t listener, const Endpoint& source) const;
    void sweep();

    // ---- replies and requests (requests.cpp) ----
    void send(std::size_t listener, const Endpoint& to, ByteView bytes) const;
    Bytes finish_reply(Message& reply, const Key* key) const;
    void reply_error(std::size_t listener, const Endpoint& to, const Message& req, ErrorCode code,
                     const Key* key = nullptr, std::string_view reason = {}) const;
    void challenge(std::size_t listener, const Endpoint& to, const Message& req, ErrorCode code,
                   std::string_view reason = {}) const;
    void reply_unknown(std::size_t listener, const Endpoint& to, const Message& req,
                       const std::vector<std::uint16_t>& unknown, const Key* key) const;
    void on_stun(std::size_t listener, ByteView data, const Endpoint& source);
    void on_request(std::size_t listener, ByteView raw, const Message& req, const Endpoint& source);
    std::optional<detail::Authenticated> authenticate(std::size_t listener, ByteView raw, const Message& req,
                                                      const Endpoint& source) const;
    AllocationPtr owned_allocation(std::size_t listener, const Message& req, const Endpoint& source,
                                   const detail::Authenticated& auth);
    Clock::duration requested_lifetime(const Message& req) const;
    void on_refresh(std::size_t listener, const Message& req, const Endpoint& source,
                    const detail::Authenticated& auth);
    std::optional<std::vector<Endpoint>> checked_peers(std::size_t listener, const Message& req,
                                                       const Endpoint& source, const detail::Authenticated& auth,
                                                       const Allocation& a) const;
    void on_create_permission(std::size_t listener, const Message& req, const Endpoint& source,
                              const detail::Authenticated& auth);
    void on_channel_bind(std::size_t listener, const Message& req, const Endpoint& source,
                         const detail::Authenticated& auth);

    // ---- Allocate (allocate.cpp) ----
    struct RelayError {
        ErrorCode code;
        std::string reason;
    };
    struct Obtained {
        RelayedConn relay;
        Bytes reservation_token;
    };
    std::variant<Obtained, RelayError> obtain_relay(std::size_t listener, const Message& req, bool ipv4);
    std::variant<Obtained, RelayError> obtain_even_port(RelayAllocator& allocator, bool ipv4, bool reserve_next);
    // Checks an Allocate's attributes; on failure the error has been sent.
    std::optional<bool> allocate_family(std::size_t listener, const Message& req, const Endpoint& source,
                                        const detail::Authenticated& auth) const;
    AllocationPtr allocation_of(std::size_t listener, const Endpoint& source, const std::string& username,
                                std::size_t& of_user) const;
    void on_allocate(std::size_t listener, const Message& req, const Endpoint& source,
                     const detail::Authenticated& auth);

    // ---- the relay path (relay_path.cpp) ----
    void on_listener_batch(std::size_t listener, std::span<Packet> packets, Clock::time_point now);
    void on_send_indication(std::size_t listener, const Message& msg, const Endpoint& source);
    void on_peer_batch(const Allocation& a, std::span<Packet> packets, Clock::time_point now);
};

}  // namespace brivane::turn
