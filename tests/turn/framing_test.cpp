// Relayed datagrams framed in place in front of and behind their payload.
#include <gtest/gtest.h>

#include "turn/framing.h"

using namespace brivane::turn;

namespace {

struct Framed {
    Bytes buffer;
    std::size_t offset;
};

// A buffer with the payload after the headroom and a marked edge before it.
Framed payload_in_buffer(std::size_t n) {
    Framed f{Bytes(batch_headroom + n + batch_tailroom, 0xEE), batch_headroom};
    for (std::size_t i = 0; i < n; ++i) f.buffer[f.offset + i] = static_cast<std::uint8_t>(i * 7);
    return f;
}

TEST(Framing, DataIndicationsDecodeAsBuiltOnes) {
    const Endpoint peers[] = {Endpoint(asio::ip::make_address("198.51.100.7"), 40000),
                              Endpoint(asio::ip::make_address("2001:db8::1:2"), 3478)};
    for (const auto& peer : peers) {
        for (std::size_t n : {0u, 1u, 3u, 4u, 121u}) {
            auto f = payload_in_buffer(n);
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
    EXPECT_EQ(Bytes(cd->data.begin(), cd->data.end()), Bytes(f.buffer.begin() + 48, f.buffer.begin() + 61));
    EXPECT_EQ(f.buffer[batch_headroom - 5], 0xEE) << "nothing written before the header";
}

}  // namespace
