// Relayed datagrams framed in place in front of and behind their payload.
#include <gtest/gtest.h>

#include <random>

#include "turn/framing.h"

using namespace brivane::turn;

namespace {

// Checks in-place framing against the general decoder. payload_in_buffer() lays out a payload
// between headroom and tailroom; the first two tests frame it there, decode the result and compare
// it with the input. The third test mutates encoded Send indications from send_seed() and gives
// the same bytes to read_send_indication() and to decoded_send(), which acts as the reference.
// Both must agree on whether to relay and on what, unless the fast reader answers full.
struct Framed {
    Bytes buffer;
    std::size_t offset;
};

// A buffer with the payload after the headroom and a marked edge before it.
Framed payload_in_buffer(std::size_t n) {
    // The 0xEE fill shows up stray writes: a byte outside the frame that no longer reads 0xEE was
    // overwritten.
    Framed f{Bytes(batch_headroom + n + batch_tailroom, 0xEE), batch_headroom};
    for (std::size_t i = 0; i < n; ++i) f.buffer[f.offset + i] = static_cast<std::uint8_t>(i * 7);
    return f;
}

TEST(Framing, DataIndicationsDecodeAsBuiltOnes) {
    const Endpoint peers[] = {Endpoint(asio::ip::make_address("198.51.100.7"), 40000),
                              Endpoint(asio::ip::make_address("2001:db8::1:2"), 3478)};
    for (const auto& peer : peers) {
        // The lengths cover the 4-byte attribute padding: 0 and 4 need none, 1 and 121 need three
        // bytes, 3 needs one.
        for (std::size_t n : {0u, 1u, 3u, 4u, 121u}) {
            auto f = payload_in_buffer(n);
            // Copied before framing, which works in the same buffer, so damage to the payload
            // cannot go unnoticed.
            const Bytes payload(f.buffer.begin() + long(f.offset), f.buffer.begin() + long(f.offset + n));
            ByteView framed = frame_data_indication(f.buffer.data() + f.offset, n, peer);
            ASSERT_GE(framed.data(), f.buffer.data());
            ASSERT_LE(framed.data() + framed.size(), f.buffer.data() + f.buffer.size());
            auto msg = decode(framed);
            ASSERT_TRUE(msg.ok()) << peer << " " << n << ": " << msg.error();
            EXPECT_EQ(msg->method, Method::data);
            EXPECT_EQ(msg->cls, Class::indication);
            EXPECT_EQ(msg->get_xor_address(attr::xor_peer_address), peer);
            ASSERT_TRUE(msg->find(attr::data));
            EXPECT_EQ(msg->find(attr::data)->value, payload) << peer << " " << n;
        }
    }
}

TEST(Framing, ChannelDataAroundThePayload) {
    auto f = payload_in_buffer(13);
    ByteView framed = frame_channel_data(f.buffer.data() + f.offset, 13, 0x4abc);
    EXPECT_EQ(framed.size(), 17u) << "no padding over UDP";
    auto cd = decode_channel_data(framed);
    ASSERT_TRUE(cd.ok());
    EXPECT_EQ(cd->channel, 0x4abc);
    // The literal 48 is the payload offset, so this line depends on batch_headroom being 48; 48 +
    // 13 gives 61.
    EXPECT_EQ(Bytes(cd->data.begin(), cd->data.end()), Bytes(f.buffer.begin() + 48, f.buffer.begin() + 61));
    EXPECT_EQ(f.buffer[batch_headroom - 5], 0xEE) << "nothing written before the header";
}

// What the general decoder makes of a datagram on the listening socket:
// the peer and data of a Send indication to relay, or nothing.
std::optional<std::pair<Endpoint, Bytes>> decoded_send(ByteView bytes) {
    auto m = decode(bytes);
    if (!m || (m->has(attr::fingerprint) && !check_fingerprint(bytes, *m))) return std::nullopt;
    if (m->cls != Class::indication || m->method != Method::send) return std::nullopt;
    // An unknown attribute below 0x8000 must be understood by the receiver, so it stops the relay;
    // one from 0x8000 up is ignored.
    for (const auto& a : m->attributes)
        if (attr::comprehension_required(a.type) && a.type != attr::xor_peer_address && a.type != attr::data &&
            a.type != attr::dont_fragment && a.type != attr::message_integrity)
            return std::nullopt;
    auto peer = m->get_xor_address(attr::xor_peer_address);
    const Attribute* data = m->find(attr::data);
    if (!peer || !data) return std::nullopt;
    return std::pair{*peer, data->value};
}

Bytes send_seed(std::mt19937& rng) {
    Message m = Message::make(Method::send, Class::indication);
    const char* peers[] = {"198.51.100.7", "2001:db8::9"};
    if (rng() % 8) m.add_xor_address(attr::xor_peer_address, Endpoint(asio::ip::make_address(peers[rng() % 2]), 5004));
    if (rng() % 4 == 0) m.add(attr::dont_fragment, {});
    // 0x0030 is comprehension-required and should block the relay, while 0x8030 is optional and
    // should not.
    if (rng() % 4 == 0) m.add_string(rng() % 2 ? 0x0030 : 0x8030, "x");
    Bytes data(rng() % 30);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    if (rng() % 8) m.add(attr::data, data);
    Key key{};
    return encode(m, rng() % 6 == 0 ? &key : nullptr, rng() % 6 == 0);
}

// The in-place reader relays exactly what the general decoder relays, and
// hands over to it whatever carries an integrity or a fingerprint.
TEST(Framing, SendIndicationsReadInPlaceAsTheDecoderReadsThem) {
    std::mt19937 rng(1412);
    int relayed = 0;
    for (int round = 0; round < 6000; ++round) {
        Bytes b = send_seed(rng);
        for (int e = 0, edits = static_cast<int>(rng() % 3); e < edits; ++e) {
            // Either flips one bit or cuts the tail. At least one byte stays, since the next edit
            // takes a remainder by b.size().
            if (rng() % 2)
                b[rng() % b.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            else
                b.resize(std::max<std::size_t>(1, rng() % (b.size() + 1)));
        }
        const auto fast = read_send_indication(b);
        if (fast.kind == SendIndication::full) continue;
        const auto slow = decoded_send(b);
        // Compared in both directions: a datagram the fast reader drops must also be one the
        // decoder would not relay.
        ASSERT_EQ(fast.kind == SendIndication::relay, slow.has_value()) << "round " << round;
        if (!slow) continue;
        ++relayed;
        EXPECT_EQ(fast.peer, slow->first);
        EXPECT_EQ(Bytes(fast.data.begin(), fast.data.end()), slow->second);
    }
    // Without a floor the test could pass with nearly all rounds skipped or dropped.
    EXPECT_GT(relayed, 1000) << "the seeds reach the relay path";
}

}  // namespace
