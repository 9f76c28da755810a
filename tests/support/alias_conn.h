// A packet connection that shows some senders under other addresses, as if
// they were other hosts: a datagram from a real address comes in from its
// alias, and one sent to the alias goes to the real address. It stands in for
// a second loopback address, which not every system routes (Wine sends from
// 127.0.0.1 whatever a socket is bound to).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "turn/conn.h"

namespace brivane::turn::testing {

// The aliases, shared by every connection of one server.
class Aliases {
public:
    void add(const Endpoint& real, const Endpoint& shown) {
        std::lock_guard lock(mu_);
        shown_[real] = shown;
        real_[shown] = real;
    }
    Endpoint shown(const Endpoint& real) const { return look_up(shown_, real); }
    Endpoint real(const Endpoint& shown) const { return look_up(real_, shown); }

private:
    Endpoint look_up(const std::map<Endpoint, Endpoint>& map, const Endpoint& e) const {
        std::lock_guard lock(mu_);
        auto it = map.find(e);
        return it == map.end() ? e : it->second;
    }
    mutable std::mutex mu_;
    std::map<Endpoint, Endpoint> shown_, real_;
};

class AliasConn final : public PacketConn {
public:
    AliasConn(std::shared_ptr<PacketConn> inner, std::shared_ptr<const Aliases> aliases)
        : inner_(std::move(inner)), aliases_(std::move(aliases)) {}

    Task<Result<Datagram>> receive_from(std::span<std::uint8_t> buf) override {
        auto got = co_await inner_->receive_from(buf);
        if (got) got->source = aliases_->shown(got->source);
        co_return got;
    }
    Result<std::size_t> send_to(ByteView data, const Endpoint& to) override {
        return inner_->send_to(data, aliases_->real(to));
    }
    Task<Result<std::size_t>> receive_batch(std::span<Packet> packets) override {
        auto n = co_await inner_->receive_batch(packets);
        if (n)
            for (std::size_t i = 0; i < *n; ++i) packets[i].source = aliases_->shown(packets[i].source);
        co_return n;
    }
    void send_batch(std::span<const Outgoing> out) override {
        std::vector<Outgoing> real(out.begin(), out.end());
        for (auto& o : real) o.to = aliases_->real(o.to);
        inner_->send_batch(real);
    }
    std::optional<asio::any_io_executor> executor() const override { return inner_->executor(); }
    Task<Result<std::size_t>> receive(std::span<std::uint8_t> buf) override { return inner_->receive(buf); }
    Result<std::size_t> send(ByteView data) override { return inner_->send(data); }
    Result<void> connect(const Endpoint& to) override { return inner_->connect(aliases_->real(to)); }
    Result<Endpoint> local_address() const override { return inner_->local_address(); }
    std::optional<Endpoint> remote_address() const override { return inner_->remote_address(); }
    Result<void> close() override { return inner_->close(); }

private:
    std::shared_ptr<PacketConn> inner_;
    std::shared_ptr<const Aliases> aliases_;
};

}  // namespace brivane::turn::testing
