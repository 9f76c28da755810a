// The relay path: batches of datagrams from clients on a listening
// connection and from peers on a relay connection, framed in place and sent
// on in batches.
#include "turn/framing.h"
#include "turn/server_impl.h"

namespace brivane::turn {
namespace {

using AllocationPtr = Server::Impl::AllocationPtr;

// Datagrams for the relay connections of several allocations, sent with one
// batch per connection once the receive batch is done.
class Fanout {
public:
    void add(PacketConn* conn, ByteView data, const Endpoint& to) {
        conns_[n_] = conn;
        out_[n_] = Outgoing{data, to};
        ++n_;
    }
    void flush() {
        std::array<Outgoing, detail::BatchBuffer::max_slots> run;
        for (std::size_t i = 0; i < n_; ++i) {
            PacketConn* conn = conns_[i];
            if (!conn) continue;
            std::size_t k = 0;
            for (std::size_t j = i; j < n_; ++j) {
                if (conns_[j] != conn) continue;
                run[k++] = out_[j];
                conns_[j] = nullptr;
            }
            conn->send_batch(std::span(run.data(), k));
        }
        n_ = 0;
    }

private:
    std::array<PacketConn*, detail::BatchBuffer::max_slots> conns_{};
    std::array<Outgoing, detail::BatchBuffer::max_slots> out_{};
    std::size_t n_ = 0;
};

}  // namespace

void Server::Impl::on_listener_batch(std::size_t listener, std::span<Packet> packets, Clock::time_point now) {
    // The allocations of the senders of data, found under one table lock for
    // the whole batch; a client usually sends several in a row.
    std::array<AllocationPtr, detail::BatchBuffer::max_slots> owner;
    const std::size_t n = std::min(packets.size(), owner.size());
    {
        std::shared_lock lock(mu, std::defer_lock);
        for (std::size_t i = 0; i < n; ++i) {
            const ByteView data(packets[i].buf.data(), packets[i].size);
            if (!looks_like_channel_data(data) && !is_send_indication(data)) continue;
            if (i > 0 && owner[i - 1] && packets[i - 1].source == packets[i].source) {
                owner[i] = owner[i - 1];
                continue;
            }
            if (!lock.owns_lock()) lock.lock();
            auto it = allocations.find(detail::TupleKey{listener, packets[i].source});
            if (it != allocations.end()) owner[i] = it->second;
        }
    }
    Fanout out;
    for (std::size_t i = 0; i < n; ++i) {
        const ByteView data(packets[i].buf.data(), packets[i].size);
        if (is_send_indication(data)) {
            const auto send = read_send_indication(data);
            if (send.kind == SendIndication::full) on_stun(listener, data, packets[i].source);
            if (send.kind == SendIndication::relay && owner[i] && !owner[i]->ended() &&
                owner[i]->permitted(send.peer.address(), now))
                out.add(owner[i]->relay.get(), send.data, send.peer);
            continue;
        }
        if (looks_like_stun(data)) {
            on_stun(listener, data, packets[i].source);
            continue;
        }
        if (!owner[i] || owner[i]->ended()) continue;
        auto cd = decode_channel_data(data);
        if (!cd) continue;
        if (auto peer = owner[i]->channel_peer(cd->channel, now)) out.add(owner[i]->relay.get(), cd->data, *peer);
    }
    out.flush();
}

void Server::Impl::on_send_indication(std::size_t listener, const Message& msg, const Endpoint& source) {
    for (const auto& at : msg.attributes)
        if (!send_indication_accepts(at.type)) return;
    auto peer = msg.get_xor_address(attr::xor_peer_address);
    const Attribute* data = msg.find(attr::data);
    if (!peer || !data) return;
    auto a = allocation_of(listener, source);
    if (!a || a->ended() || !a->permitted(peer->address(), Clock::now())) return;
    (void)a->relay->send_to(data->value, *peer);
}

void Server::Impl::on_peer_batch(const Allocation& a, std::span<Packet> packets, Clock::time_point now) {
    if (a.ended()) return;
    std::array<Outgoing, detail::BatchBuffer::max_slots> out;
    std::size_t k = 0;
    for (auto& p : packets) {
        if (k == out.size()) break;
        auto channel = a.route_from(p.source, now);
        if (!channel) continue;
        const ByteView framed = *channel != 0 ? frame_channel_data(p.buf.data(), p.size, *channel)
                                              : frame_data_indication(p.buf.data(), p.size, p.source);
        out[k++] = Outgoing{framed, a.client};
    }
    if (k != 0) cfg.listeners[a.listener].conn->send_batch(std::span(out.data(), k));
}

}  // namespace brivane::turn
