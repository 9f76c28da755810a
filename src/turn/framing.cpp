/*
 * Frames payloads in place for the way to the client and reads Send indications coming from it.
 * The writers put headers directly in front of the payload and return a view over the whole, so
 * the payload is never moved and the caller must own the bytes around it. The reader returns views
 * into its input, which must outlive the result.
 */
#include "turn/framing.h"

#include <cstring>

namespace brivane::turn {
namespace {

void put16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 8);
    at[1] = static_cast<std::uint8_t>(v);
}
void put32(std::uint8_t* at, std::uint32_t v) {
    put16(at, static_cast<std::uint16_t>(v >> 16));
    put16(at + 2, static_cast<std::uint16_t>(v));
}

constexpr std::uint16_t data_indication_type = 0x0017;  // Data, indication class
constexpr std::uint16_t send_indication_type = 0x0016;  // Send, indication class

std::uint16_t get16(ByteView b, std::size_t at) { return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]); }

}  // namespace

// Needs four writable bytes before payload, and n must fit in 16 bits. For n = 100 the view covers
// 104 bytes; no padding is added.
ByteView frame_channel_data(std::uint8_t* payload, std::size_t n, std::uint16_t channel) {
    std::uint8_t* start = payload - 4;
    put16(start, channel);
    put16(start + 2, static_cast<std::uint16_t>(n));
    return ByteView(start, n + 4);
}

ByteView frame_data_indication(std::uint8_t* payload, std::size_t n, const Endpoint& peer) {
    const auto addr = peer.address();
    const std::size_t address_size = addr.is_v4() ? 8 : 20;
    // 36 bytes for an IPv4 peer and 48 for IPv6, the latter being exactly batch_headroom.
    const std::size_t prefix = header_size + 4 + address_size + 4;
    // Rounds the data up to four bytes: n = 5 gives 3, n = 8 gives 0. The header's length counts
    // this padding, while the DATA attribute's own length does not.
    const std::size_t pad = (4 - n % 4) % 4;
    std::uint8_t* start = payload - prefix;
    const TransactionId tid = indication_id();

    put16(start, data_indication_type);
    put16(start + 2, static_cast<std::uint16_t>(prefix - header_size + n + pad));
    put32(start + 4, magic_cookie);
    std::memcpy(start + 8, tid.data(), tid.size());

    std::uint8_t* a = start + header_size;
    put16(a, attr::xor_peer_address);
    put16(a + 2, static_cast<std::uint16_t>(address_size));
    a[4] = 0;
    a[5] = addr.is_v4() ? 0x01 : 0x02;
    // The port is masked with the cookie's upper half, 0x2112: 49160 (0xC008) becomes 0xE11A.
    put16(a + 6, static_cast<std::uint16_t>(peer.port() ^ (magic_cookie >> 16)));
    if (addr.is_v4()) {
        put32(a + 8, addr.to_v4().to_uint() ^ magic_cookie);
    } else {
        const auto b = addr.to_v6().to_bytes();
        for (std::size_t i = 0; i < 16; ++i) {
            // An IPv6 address is longer than the cookie, so its last twelve bytes are masked with
            // the transaction id; it must be the id written in the header above.
            const auto mask = i < 4 ? static_cast<std::uint8_t>(magic_cookie >> (24 - 8 * i)) : tid[i - 4];
            a[8 + i] = b[i] ^ mask;
        }
    }
    std::uint8_t* d = a + 4 + address_size;
    put16(d, attr::data);
    put16(d + 2, static_cast<std::uint16_t>(n));
    std::memset(payload + n, 0, pad);
    return ByteView(start, prefix + n + pad);
}

bool is_send_indication(ByteView bytes) {
    return bytes.size() >= header_size && get16(bytes, 0) == send_indication_type;
}

bool send_indication_accepts(std::uint16_t type) {
    return !attr::comprehension_required(type) || type == attr::xor_peer_address || type == attr::data ||
           type == attr::dont_fragment || type == attr::message_integrity;
}

// Callers must look at kind first: an early return leaves its initial value, though peer or data
// may already be filled in.
SendIndication read_send_indication(ByteView bytes) {
    SendIndication out;
    if (!looks_like_stun(bytes) || get16(bytes, 0) != send_indication_type) return out;
    const std::size_t length = get16(bytes, 2);
    // The stated length must match the datagram exactly, so trailing bytes are refused as well as
    // missing ones.
    if (length % 4 != 0 || header_size + length != bytes.size()) return out;
    TransactionId tid;
    std::memcpy(tid.data(), bytes.data() + 8, tid.size());
    bool have_peer = false, have_data = false;
    for (std::size_t at = header_size; at < bytes.size();) {
        if (bytes.size() - at < 4) return out;
        const std::uint16_t type = get16(bytes, at);
        const std::size_t len = get16(bytes, at + 2);
        // Compares the padded length, so a value of 5 bytes needs 8 left. The check above keeps
        // the subtraction from wrapping.
        if (bytes.size() - at - 4 < ((len + 3) & ~std::size_t{3})) return out;
        const ByteView value = bytes.subspan(at + 4, len);
        // The walk stops here and leaves the message to full processing, whatever was read before.
        if (type == attr::message_integrity || type == attr::fingerprint) {
            out.kind = SendIndication::full;
            return out;
        }
        if (type == attr::xor_peer_address && !have_peer) {
            auto peer = parse_xor_address(value, tid);
            if (!peer) return out;
            out.peer = *peer;
            have_peer = true;
        } else if (type == attr::data && !have_data) {
            out.data = value;
            have_data = true;
        } else if (!send_indication_accepts(type)) {
            return out;
        }
        at += 4 + ((len + 3) & ~std::size_t{3});
    }
    if (have_peer && have_data) out.kind = SendIndication::relay;
    return out;
}

}  // namespace brivane::turn
