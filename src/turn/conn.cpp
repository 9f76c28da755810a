/*
 * Default batch operations built on the single-datagram calls: a receive fills only the first
 * slot, and a send goes through the datagrams in order, ignoring failures.
 */
#include "turn/conn.h"

namespace brivane::turn {

Task<Result<std::size_t>> PacketConn::receive_batch(std::span<Packet> packets) {
    if (packets.empty()) co_return std::size_t{0};
    auto got = co_await receive_from(packets[0].buf);
    if (!got) co_return std::move(got).take_error();
    packets[0].size = got->size;
    packets[0].source = got->source;
    co_return std::size_t{1};
}

void PacketConn::send_batch(std::span<const Outgoing> out) {
    for (const auto& o : out) (void)send_to(o.data, o.to);
}

}  // namespace brivane::turn
