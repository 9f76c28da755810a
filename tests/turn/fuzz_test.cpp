// Random and mutated bytes through the decoders: they must refuse or accept,
// never read out of bounds (run under ASan in CI), and what they accept must
// encode and decode again to the same attributes.
#include <gtest/gtest.h>

#include <random>

#include "turn/stun.h"

using namespace brivane::turn;

namespace {

// Feeds damaged and random datagrams to the STUN and ChannelData decoders. MutatedMessages starts
// from a well-formed message built here and edits it, which reaches deep into attribute parsing;
// RandomBytes starts from noise, half the time with a plausible header. Both pass the bytes to
// exercise(), which calls the accessors on whatever decodes and checks the round trip.
Bytes seed_message(std::mt19937& rng) {
    Message m = Message::make(static_cast<Method>(rng() % 10), static_cast<Class>(rng() % 4));
    m.add_string(attr::username, std::string(rng() % 9, 'u'));
    m.add_xor_address(attr::xor_peer_address, Endpoint(asio::ip::make_address("198.51.100.7"), 3478));
    m.add_xor_address(attr::xor_relayed_address, Endpoint(asio::ip::make_address("2001:db8::7"), 49200));
    m.add_u32(attr::lifetime, static_cast<std::uint32_t>(rng()));
    m.add_error(400 + rng() % 100, "reason");
    Bytes data(rng() % 40);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    m.add(attr::data, data);
    Key key{};
    return encode(m, rng() % 2 ? &key : nullptr, rng() % 2 == 0);
}

void exercise(ByteView bytes) {
    auto m = decode(bytes);
    if (m.ok()) {
        Key key{};
        (void)check_integrity(bytes, *m, key);
        (void)check_fingerprint(bytes, *m);
        (void)m->get_xor_addresses(attr::xor_peer_address);
        (void)m->get_xor_address(attr::xor_relayed_address);
        (void)m->get_error();
        (void)m->get_u32(attr::lifetime);
        // What decoded re-encodes to something that decodes alike.
        Message plain = *m;
        // These two are computed over the encoded bytes, so they are not content that has to
        // survive a new encoding.
        std::erase_if(plain.attributes, [](const Attribute& a) {
            return a.type == attr::message_integrity || a.type == attr::fingerprint;
        });
        auto again = decode(encode(plain));
        ASSERT_TRUE(again.ok());
        ASSERT_EQ(again->attributes.size(), plain.attributes.size());
        for (std::size_t i = 0; i < plain.attributes.size(); ++i) {
            // Compared by index, so the order of the attributes has to survive as well.
            EXPECT_EQ(again->attributes[i].type, plain.attributes[i].type);
            EXPECT_EQ(again->attributes[i].value, plain.attributes[i].value);
        }
    }
    auto cd = decode_channel_data(bytes);
    if (cd.ok()) {
        // ChannelData has a 4-byte header, so the payload can be at most the datagram less four;
        // padding may make it shorter.
        ASSERT_LE(cd->data.size() + 4, bytes.size());
    }
    (void)looks_like_stun(bytes);
    (void)looks_like_channel_data(bytes);
}

}  // namespace

TEST(DecoderFuzz, MutatedMessages) {
    std::mt19937 rng(20261231);
    for (int round = 0; round < 4000; ++round) {
        Bytes b = seed_message(rng);
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 4) {
            case 0: b[rng() % b.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
            case 1: b[rng() % b.size()] = static_cast<std::uint8_t>(rng()); break;
            // The new size may be 0, which the push_back below the switch repairs before another
            // edit divides by b.size().
            case 2: b.resize(rng() % (b.size() + 1)); break;
            case 3: b.insert(b.begin() + static_cast<std::ptrdiff_t>(rng() % (b.size() + 1)), static_cast<std::uint8_t>(rng())); break;
            }
            if (b.empty()) b.push_back(0);
        }
        // Keep the header mostly plausible so that attribute parsing is reached.
        if (b.size() >= 20 && rng() % 2) {
            // The STUN length field is big-endian and leaves out the 20-byte header: 150 bytes
            // give 130, so b[2] is 0 and b[3] is 130.
            b[2] = static_cast<std::uint8_t>((b.size() - 20) >> 8);
            b[3] = static_cast<std::uint8_t>(b.size() - 20);
        }
        exercise(b);
        // A failed ASSERT in exercise() returns from that function alone, so the loop has to stop
        // itself.
        if (HasFatalFailure()) return;
    }
}

TEST(DecoderFuzz, RandomBytes) {
    std::mt19937 rng(7);
    for (int round = 0; round < 4000; ++round) {
        Bytes b(rng() % 120);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        // Eight bytes are the least that hold the cookie written at offsets 4 to 7.
        if (b.size() >= 8 && rng() % 2) {
            // A valid cookie and length on random attributes.
            b[0] &= 0x3F;
            b[4] = 0x21, b[5] = 0x12, b[6] = 0xA4, b[7] = 0x42;
            // Rounds down to a multiple of four but not below the header: 50 becomes 48, and 9
            // becomes 8 and then 20.
            b.resize(std::max<std::size_t>(20, b.size() & ~std::size_t{3}));
            b[2] = 0;
            // One byte is enough: at most 119 random bytes round down to 116, leaving a length of
            // 96.
            b[3] = static_cast<std::uint8_t>(b.size() - 20);
        }
        exercise(b);
        if (HasFatalFailure()) return;
    }
}
