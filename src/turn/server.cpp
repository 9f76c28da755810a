// The server's tables, its receive loops and timers, and its shutdown.
#include "turn/server_impl.h"

namespace brivane::turn {
namespace {

using namespace std::chrono_literals;
using Clock = detail::Clock;

constexpr auto retry_pause = 100ms;

Task<void> pause() {
    asio::steady_timer t(co_await asio::this_coro::executor, retry_pause);
    asio::error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Receives batches until `stopped` says so, handing each to `handle` with
// the one clock reading it gets. A receive fails for good once its
// connection is closed, which is how the loop learns it should look at
// `stopped`; any other error is retried. The first parameter keeps the
// server alive in the coroutine frame.
template <class Stopped, class Handle>
Task<void> receive_loop([[maybe_unused]] std::shared_ptr<Server::Impl> self, std::shared_ptr<PacketConn> conn,
                        std::size_t slots, Stopped stopped, Handle handle) {
    auto batch = std::make_unique<detail::BatchBuffer>(slots);
    while (!stopped()) {
        auto r = co_await conn->receive_batch(batch->packets);
        if (!r) {
            if (stopped()) break;
            co_await pause();
            continue;
        }
        handle(std::span(batch->packets.data(), *r), Clock::now());
    }
}

}  // namespace

detail::BatchBuffer::BatchBuffer(std::size_t slots) : storage(slots * stride), packets(slots) {
    for (std::size_t i = 0; i < slots; ++i)
        packets[i].buf = std::span(storage.data() + i * stride + batch_headroom, capacity);
}

Server::Impl::Impl(const asio::any_io_executor& e, ServerConfig c, detail::Nonces n)
    : ex(e), sweep_strand(asio::make_strand(e)), sweep_timer(sweep_strand), cfg(std::move(c)), nonces(n) {}

void Server::Impl::task_ended() {
    bool finished;
    {
        std::lock_guard lock(mu);
        --tasks;
        finished = is_closing() && tasks == 0;
    }
    if (finished) done.fire();
}

void Server::Impl::shutdown() {
    std::vector<AllocationPtr> ended;
    std::vector<std::shared_ptr<PacketConn>> conns;
    bool finished;
    {
        std::lock_guard lock(mu);
        if (is_closing()) return;
        closing.store(true, std::memory_order_release);
        for (auto& [key, a] : allocations)
            if (a->end()) ended.push_back(a);
        allocations.clear();
        for (auto& [token, r] : reservations) conns.push_back(r.relay.conn);
        reservations.clear();
        finished = tasks == 0;
    }
    for (auto& l : cfg.listeners) (void)l.conn->close();
    for (auto& c : conns) (void)c->close();
    finish(ended);
    asio::post(sweep_strand, [self = shared_from_this()] { self->sweep_timer.cancel(); });
    if (finished) done.fire();
}

void Server::Impl::finish(const std::vector<AllocationPtr>& ended) {
    for (const auto& a : ended) {
        (void)a->relay->close();
        if (cfg.on_allocation_closed) cfg.on_allocation_closed(AllocationInfo{a->client, a->relayed, a->username});
    }
}

void Server::Impl::end_allocation(const AllocationPtr& a) {
    {
        std::lock_guard lock(mu);
        if (!a->end()) return;
        allocations.erase(detail::TupleKey{a->listener, a->client});
    }
    finish({a});
}

void Server::Impl::start_relay_loop(const AllocationPtr& a) {
    auto on = a->relay->executor().value_or(ex);
    spawn_counted(on, [self = shared_from_this(), a]() -> Task<void> {
        Impl* me = self.get();
        return receive_loop(
            self, a->relay, detail::BatchBuffer::relay_slots, [a] { return a->ended(); },
            [me, a](std::span<Packet> packets, Clock::time_point now) { me->on_peer_batch(*a, packets, now); });
    });
}

Server::Impl::AllocationPtr Server::Impl::allocation_of(std::size_t listener, const Endpoint& source) const {
    std::shared_lock lock(mu);
    auto it = allocations.find(detail::TupleKey{listener, source});
    return it == allocations.end() ? nullptr : it->second;
}

void Server::Impl::sweep() {
    std::vector<AllocationPtr> ended, live;
    std::vector<std::shared_ptr<PacketConn>> stale;
    const auto now = Clock::now();
    {
        std::lock_guard lock(mu);
        for (auto it = allocations.begin(); it != allocations.end();) {
            if (it->second->expired(now)) {
                if (it->second->end()) ended.push_back(it->second);
                it = allocations.erase(it);
            } else {
                live.push_back(it->second);
                ++it;
            }
        }
        for (auto it = reservations.begin(); it != reservations.end();) {
            if (it->second.expires <= now) {
                stale.push_back(it->second.relay.conn);
                it = reservations.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& a : live) a->sweep(now);
    for (auto& c : stale) (void)c->close();
    finish(ended);
}

namespace {

Task<void> listener_loop(std::shared_ptr<Server::Impl> self, std::size_t listener) {
    Server::Impl* me = self.get();
    return receive_loop(
        self, me->cfg.listeners[listener].conn, detail::BatchBuffer::listener_slots, [me] { return me->is_closing(); },
        [me, listener](std::span<Packet> packets, Clock::time_point now) {
            me->on_listener_batch(listener, packets, now);
        });
}

Task<void> sweeper(std::shared_ptr<Server::Impl> self) {
    while (!self->is_closing()) {
        // A zero interval would spin.
        self->sweep_timer.expires_after(std::max<Clock::duration>(self->cfg.sweep_interval, 10ms));
        asio::error_code ec;
        co_await self->sweep_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (self->is_closing()) break;
        self->sweep();
    }
}

Result<void> check(const ServerConfig& config) {
    if (config.realm.empty()) return error(std::string(errors::no_realm));
    if (config.listeners.empty()) return error(std::string(errors::no_listener));
    if (!config.auth) return error(std::string(errors::no_auth));
    for (const auto& l : config.listeners) {
        if (!l.conn) return error(std::string(errors::no_listener));
        if (!l.allocator) return error(std::string(errors::no_allocator));
        auto valid = l.allocator->validate();
        if (!valid) return std::move(valid).take_error();
    }
    return {};
}

}  // namespace

Result<std::shared_ptr<Server>> Server::create(const asio::any_io_executor& ex, ServerConfig config) {
    if (auto valid = check(config); !valid) return std::move(valid).take_error();
    auto nonces = detail::Nonces::create(config.nonce_lifetime);
    if (!nonces) return std::move(nonces).take_error();
    auto impl = std::make_shared<Impl>(ex, std::move(config), *nonces);
    for (std::size_t i = 0; i < impl->cfg.listeners.size(); ++i) {
        auto on = impl->cfg.listeners[i].conn->executor().value_or(ex);
        impl->spawn(on, [impl, i] { return listener_loop(impl, i); });
    }
    impl->spawn(impl->sweep_strand, [impl] { return sweeper(impl); });
    return std::make_shared<Server>(impl);
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
    if (impl_) impl_->shutdown();
}

Task<void> Server::close() {
    auto impl = impl_;
    impl->shutdown();
    co_await impl->done.wait();
}

std::size_t Server::allocation_count() const {
    std::shared_lock lock(impl_->mu);
    return impl_->allocations.size();
}

}  // namespace brivane::turn
