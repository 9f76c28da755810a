/*
 * Checks STUN and ChannelData encoding and decoding, first against published sample messages and
 * then against messages built here. The sample tests parse fixed bytes, compare the attributes and
 * run the integrity and fingerprint checks on the same raw bytes that were decoded. The tests on
 * built messages go from a Message through encode and back through decode, or bend encoded bytes
 * to see them refused. Parsing and checking are separate steps: a message can decode well and
 * still fail both checks, so each test asserts the outcome of each step it relies on.
 */
#include <gtest/gtest.h>

#include <string>

#include "turn/stun.h"

using namespace brivane::turn;

namespace {

// Two hex digits make one byte: for "b7", half keeps 11 until the 7 arrives, and 11 * 16 + 7 = 183
// = 0xb7. The value -1 marks both a character that is no lowercase hex digit and the state of
// having no first digit yet. Skipped characters leave half alone, so the spaces and the joins
// between string pieces don't matter. An empty text gives no bytes.
Bytes from_hex(std::string_view text) {
    Bytes out;
    int half = -1;
    for (char c : text) {
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (v < 0) continue;
        if (half < 0) {
            half = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(half * 16 + v));
            half = -1;
        }
    }
    return out;
}

// The view doesn't own its bytes, so the text must outlive it. The callers pass literals or the
// namespace-scope password.
ByteView bytes_of(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// The sample messages of RFC 5769, byte for byte (their padding is spaces).
const Bytes sample_request = from_hex(
    "00 01 00 58 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae 80 22 00 10 53 54 55 4e 20 74 65 73"
    "74 20 63 6c 69 65 6e 74 00 24 00 04 6e 00 01 ff 80 29 00 08 93 2f f9 b1 51 26 3b 36 00 06 00 09"
    "65 76 74 6a 3a 68 36 76 59 20 20 20 00 08 00 14 9a ea a7 0c bf d8 cb 56 78 1e f2 b5 b2 d3 f2 49"
    "c1 b5 71 a2 80 28 00 04 e5 7a 3b cf");
const Bytes sample_ipv4_response = from_hex(
    "01 01 00 3c 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae 80 22 00 0b 74 65 73 74 20 76 65 63"
    "74 6f 72 20 00 20 00 08 00 01 a1 47 e1 12 a6 43 00 08 00 14 2b 91 f5 99 fd 9e 90 c3 8c 74 89 f9"
    "2a f9 ba 53 f0 6b e7 d7 80 28 00 04 c0 7d 4c 96");
const Bytes sample_ipv6_response = from_hex(
    "01 01 00 48 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae 80 22 00 0b 74 65 73 74 20 76 65 63"
    "74 6f 72 20 00 20 00 14 00 02 a1 47 01 13 a9 fa a5 d3 f1 79 bc 25 f4 b5 be d2 b9 d9 00 08 00 14"
    "a3 82 95 4e 4b e6 7b f1 17 84 c9 7c 82 92 c2 75 bf e3 ed 41 80 28 00 04 c8 fb 0b 4c");
const Bytes sample_long_term_request = from_hex(
    "00 01 00 60 21 12 a4 42 78 ad 34 33 c6 ad 72 c0 29 da 41 2e 00 06 00 12 e3 83 9e e3 83 88 e3 83"
    "aa e3 83 83 e3 82 af e3 82 b9 00 00 00 15 00 1c 66 2f 2f 34 39 39 6b 39 35 34 64 36 4f 4c 33 34"
    "6f 4c 39 46 53 54 76 79 36 34 73 41 00 14 00 0b 65 78 61 6d 70 6c 65 2e 6f 72 67 00 00 08 00 14"
    "f6 70 24 65 6d d6 4a 3e 02 b8 e0 71 2e 85 c9 a2 8c a8 96 66");

const std::string short_term_password = "VOgYmcXo6WrTqBz/QlBxDz";

// Points at the samples above instead of copying them; they have static storage and so outlive
// every use. A null mapped also skips the SOFTWARE comparison, because the request carries a
// different text there, which is compared after the loop.
struct Sample {
    const char* name;
    const Bytes* bytes;
    Class cls;
    const char* mapped;  // XOR-MAPPED-ADDRESS, or null
};

}  // namespace

TEST(StunSamples, ShortTermSamplesParseAndVerify) {
    const Sample samples[] = {
        {"request", &sample_request, Class::request, nullptr},
        {"ipv4 response", &sample_ipv4_response, Class::success, "192.0.2.1:32853"},
        {"ipv6 response", &sample_ipv6_response, Class::success, "[2001:db8:1234:5678:11:2233:4455:6677]:32853"},
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(s.name);
        auto m = decode(*s.bytes);
        // The test has to stop here on failure, since the lines below dereference the result.
        ASSERT_TRUE(m.ok()) << m.error();
        EXPECT_EQ(m->method, Method::binding);
        EXPECT_EQ(m->cls, s.cls);
        EXPECT_EQ(m->transaction_id[0], 0xb7);
        // The check takes the received bytes as well as the decoded message, because the HMAC
        // covers the exact wire form, padding included. These samples use spaces as padding, so
        // encoding the message again with other padding would give another HMAC.
        EXPECT_TRUE(check_integrity(*s.bytes, *m, bytes_of(short_term_password)));
        // Differs from the right password only in the case of its last letter.
        EXPECT_FALSE(check_integrity(*s.bytes, *m, bytes_of("VOkJxbRl1RmTxUk/WvJxBT")));
        EXPECT_TRUE(check_fingerprint(*s.bytes, *m));
        if (s.mapped) {
            auto ep = m->get_xor_address(attr::xor_mapped_address);
            ASSERT_TRUE(ep);
            std::ostringstream text;
            text << *ep;
            EXPECT_EQ(text.str(), s.mapped);
            EXPECT_EQ(m->get_string(attr::software), "test vector");
        }
        // One flipped bit anywhere in the covered bytes breaks both checks.
        Bytes bent = *s.bytes;
        // Byte 30 lies within the value of the first attribute: the header takes bytes 0 to 19,
        // the attribute's type and length 20 to 23, and the value starts at 24. No length or type
        // changes, so decode still succeeds and the two checks alone must notice the flip.
        bent[30] ^= 0x01;
        auto mb = decode(bent);
        ASSERT_TRUE(mb.ok());
        EXPECT_FALSE(check_integrity(bent, *mb, bytes_of(short_term_password)));
        EXPECT_FALSE(check_fingerprint(bent, *mb));
    }
    auto req = decode(sample_request);
    ASSERT_TRUE(req.ok());
    EXPECT_EQ(req->get_string(attr::username), "evtj:h6vY");
    EXPECT_EQ(req->get_string(attr::software), "STUN test client");
    EXPECT_EQ(req->get_u32(attr::priority), 0x6e0001ffu);
}

// The key is derived from the username and realm read out of the message itself, plus the
// password. A fault in reading either string would therefore show up as a failed integrity check
// too.
TEST(StunSamples, LongTermSampleVerifiesWithTheDerivedKey) {
    auto m = decode(sample_long_term_request);
    ASSERT_TRUE(m.ok()) << m.error();
    auto username = m->get_string(attr::username);
    auto realm = m->get_string(attr::realm);
    ASSERT_TRUE(username && realm);
    // Six characters of three UTF-8 bytes each, 18 bytes in all. USERNAME lengths count bytes, and
    // two bytes of padding follow on the wire that must not end up in the string.
    EXPECT_EQ(*username, "\u30de\u30c8\u30ea\u30c3\u30af\u30b9");
    EXPECT_EQ(*realm, "example.org");
    EXPECT_EQ(m->get_string(attr::nonce), "f//499k954d6OL34oL9FSTvy64sA");
    EXPECT_TRUE(check_integrity(sample_long_term_request, *m, long_term_key(*username, *realm, "TheMatrIX")));
    // Only the case of two letters differs, so the derivation must take the password as it is,
    // without folding case.
    EXPECT_FALSE(check_integrity(sample_long_term_request, *m, long_term_key(*username, *realm, "TheMatrix")));
    EXPECT_FALSE(check_fingerprint(sample_long_term_request, *m));  // it has none
}

// The type field weaves the two class bits into the twelve method bits: class adds 0x0010 for an
// indication, 0x0100 for a success and both for an error. Channel bind is method 0x009, so its
// error is 0x009 + 0x110 = 0x0119. Methods above 0x00F have their higher bits moved up around the
// class bits, which the 0xFFF case exercises.
TEST(Stun, MessageTypesOnTheWire) {
    struct Case {
        Method method;
        Class cls;
        std::uint16_t wire;
    };
    const Case cases[] = {
        {Method::binding, Class::request, 0x0001},          {Method::binding, Class::success, 0x0101},
        {Method::allocate, Class::error, 0x0113},           {Method::refresh, Class::success, 0x0104},
        {Method::send, Class::indication, 0x0016},          {Method::data, Class::indication, 0x0017},
        {Method::create_permission, Class::request, 0x0008}, {Method::channel_bind, Class::error, 0x0119},
        {static_cast<Method>(0xFFF), Class::error, 0x3FFF},
    };
    for (const auto& c : cases) {
        Message m = Message::make(c.method, c.cls);
        Bytes b = encode(m);
        // The type is in network order, high byte first.
        EXPECT_EQ((b[0] << 8) | b[1], c.wire);
        auto back = decode(b);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(back->method, c.method);
        EXPECT_EQ(back->cls, c.cls);
    }
}

// Values are chosen at the edges: both address families, the highest port, strings that need
// padding, an attribute type that occurs twice and one with no value at all.
TEST(Stun, RoundTripOfEveryAttributeKind) {
    Message m = Message::make(Method::allocate, Class::success);
    Endpoint v4(asio::ip::make_address("203.0.113.9"), 49160);
    Endpoint v6(asio::ip::make_address("2001:db8::1"), 65535);
    m.add_xor_address(attr::xor_relayed_address, v4);
    m.add_xor_address(attr::xor_mapped_address, v6);
    m.add_xor_address(attr::xor_peer_address, v4);
    m.add_xor_address(attr::xor_peer_address, v6);
    m.add_u32(attr::lifetime, 600);
    m.add_string(attr::username, "a");  // 3 bytes of padding
    m.add_string(attr::realm, "brivane-relay");
    m.add_error(438, "Stale Nonce");
    Bytes payload{1, 2, 3, 4, 5};
    m.add(attr::data, payload);
    m.add(attr::dont_fragment, {});
    Key key = long_term_key("a", "brivane-relay", "pw");

    // The key asks for MESSAGE-INTEGRITY and the flag for FINGERPRINT; encode appends both, so m
    // itself never holds them.
    Bytes wire = encode(m, &key, true);
    EXPECT_EQ(wire.size() % 4, 0u);
    auto back = decode(wire);
    ASSERT_TRUE(back.ok()) << back.error();
    // Comparing an optional with a plain value is false when the optional is empty, so a missing
    // attribute fails here without a separate check.
    EXPECT_EQ(back->get_xor_address(attr::xor_relayed_address), v4);
    EXPECT_EQ(back->get_xor_address(attr::xor_mapped_address), v6);
    auto peers = back->get_xor_addresses(attr::xor_peer_address);
    ASSERT_TRUE(peers.ok());
    // Repeated attributes must come back in the order they were added.
    EXPECT_EQ(*peers, (std::vector<Endpoint>{v4, v6}));
    EXPECT_EQ(back->get_u32(attr::lifetime), 600u);
    EXPECT_EQ(back->get_string(attr::username), "a");
    auto err = back->get_error();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, 438);
    EXPECT_EQ(err->reason, "Stale Nonce");
    // The value has its five bytes only; the three bytes that pad it to eight on the wire are left
    // out.
    EXPECT_EQ(back->find(attr::data)->value, payload);
    EXPECT_TRUE(back->has(attr::dont_fragment));
    EXPECT_TRUE(check_integrity(wire, *back, key));
    EXPECT_TRUE(check_fingerprint(wire, *back));
    // FINGERPRINT has to come last, and the decoded list keeps it as an ordinary entry.
    EXPECT_EQ(back->attributes.back().type, attr::fingerprint);
}

// The reason is 762 + 2 = 764 bytes long. Cutting at 763 would keep the first half of the last
// character and leave invalid UTF-8, so the whole character goes and 762 bytes remain.
TEST(Stun, ErrorReasonIsCutAtACharacterBoundary) {
    Message m = Message::make(Method::allocate, Class::error);
    std::string reason(762, 'x');
    reason += "\u00e9";  // two bytes across the 763-byte limit
    m.add_error(508, reason);
    auto back = decode(encode(m));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->get_error()->reason, std::string(762, 'x'));
}

TEST(Stun, OnlyFingerprintCountsAfterIntegrity) {
    Message m = Message::make(Method::binding, Class::request);
    m.add_string(attr::username, "u");
    Key key{};
    Bytes wire = encode(m, &key, false);
    // SOFTWARE after MESSAGE-INTEGRITY, added by hand, is not part of the message.
    Bytes extra{0x80, 0x22, 0x00, 0x04, 'a', 'b', 'c', 'd'};
    wire.insert(wire.end(), extra.begin(), extra.end());
    // The header length must cover the added attribute, or the decoder would not see it as part of
    // the body. The body was 8 bytes of USERNAME and 24 of MESSAGE-INTEGRITY, so the length goes
    // from 32 to 40 and fits the low byte.
    wire[3] = static_cast<std::uint8_t>(wire.size() - header_size);
    auto back = decode(wire);
    ASSERT_TRUE(back.ok());
    EXPECT_FALSE(back->has(attr::software));
    // The HMAC was made while the length said 32, but the wire now says 40. The check passes only
    // if it hashes with the length that ends at MESSAGE-INTEGRITY.
    EXPECT_TRUE(check_integrity(wire, *back, key));
}

// The refusals must come from the structure alone, as decode accepts a message whose fingerprint
// is wrong. The good message is 36 bytes: the header, 8 of USERNAME and 8 of FINGERPRINT, with a
// length of 16. The edits turn that 16 into 14 or 20, or make the 4-byte USERNAME claim 64.
TEST(Stun, MalformedInputIsRefused) {
    Message m = Message::make(Method::binding, Class::request);
    m.add_string(attr::username, "user");
    Bytes good = encode(m, nullptr, true);
    // Without this, the cases below could pass merely because the starting message was bad.
    ASSERT_TRUE(decode(good).ok());

    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Edits a fresh copy each time, so one case's damage doesn't carry over into the next.
    auto with = [&](auto edit) {
        Bytes b = good;
        edit(b);
        return b;
    };
    const Case cases[] = {
        {"empty", {}},
        {"short header", Bytes(good.begin(), good.begin() + 19)},
        {"truncated body", Bytes(good.begin(), good.end() - 4)},
        {"bad cookie", with([](Bytes& b) { b[4] ^= 1; })},
        {"top bits set", with([](Bytes& b) { b[0] |= 0x80; })},
        {"length not a multiple of 4", with([](Bytes& b) { b[3] = static_cast<std::uint8_t>(b[3] - 2); })},
        {"length past the end", with([](Bytes& b) { b[3] = static_cast<std::uint8_t>(b[3] + 4); })},
        {"attribute past the end", with([](Bytes& b) { b[23] = 0x40; })},
        // A 5-byte USERNAME whose 3 bytes of padding are missing.
        {"missing padding", from_hex("00 01 00 08 21 12 a4 42 00 00 00 00 00 00 00 00 00 00 00 00"
                                     "00 06 00 05 61 62 63 64")},
        {"integrity of the wrong size", from_hex("00 01 00 08 21 12 a4 42 00 00 00 00 00 00 00 00 00 00 00 00"
                                                 "00 08 00 04 00 00 00 00")},
        {"attribute after fingerprint", with([](Bytes& b) {
             // An empty attribute, with the header length raised to match, so that its place after
             // FINGERPRINT is the one thing wrong.
             Bytes extra{0x80, 0x22, 0x00, 0x00};
             b.insert(b.end(), extra.begin(), extra.end());
             b[3] = static_cast<std::uint8_t>(b[3] + 4);
         })},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(decode(c.bytes).ok()) << c.name;
    }
}

TEST(Stun, Crc32MatchesTheStandardCheckValue) {
    // A different polynomial, bit order, start value or final inversion would change this result.
    EXPECT_EQ(crc32(bytes_of("123456789")), 0xCBF43926u);
}

// The header is four bytes, the channel and then the payload length, both high byte first.
// Encoding adds no padding, so three bytes of payload make seven in all.
TEST(ChannelDataFraming, EncodeDecodeAndLimits) {
    Bytes payload{9, 8, 7};
    Bytes wire = encode_channel_data(0x4001, payload);
    EXPECT_EQ(wire, (Bytes{0x40, 0x01, 0x00, 0x03, 9, 8, 7}));
    ASSERT_TRUE(looks_like_channel_data(wire));
    auto cd = decode_channel_data(wire);
    ASSERT_TRUE(cd.ok());
    EXPECT_EQ(cd->channel, 0x4001);
    EXPECT_EQ(Bytes(cd->data.begin(), cd->data.end()), payload);

    struct Case {
        Bytes bytes;
        bool ok;
    };
    // Trailing bytes are accepted as padding up to the next multiple of four: one byte of payload
    // may be followed by three more, but not by four. The first and sixth cases mark the ends of
    // the accepted channels, 0x4000 and 0x7FFF.
    const Case cases[] = {
        {{0x40, 0x00, 0x00, 0x00}, true},                        // empty payload
        {{0x4F, 0xFF, 0x00, 0x01, 1, 0, 0, 0}, true},            // padded to 4
        {{0x40, 0x01, 0x00, 0x01, 1, 0, 0, 0, 0}, false},        // four bytes too many
        {{0x40, 0x01, 0x00, 0x05, 1, 2, 3}, false},              // length past the end
        {{0x3F, 0xFF, 0x00, 0x00}, false},                       // below the channel range
        {{0x7F, 0xFF, 0x00, 0x00}, true},                        // top of the older range
        {{0x80, 0x00, 0x00, 0x00}, false},                       // above it
        {{0x40, 0x01, 0x00}, false},                             // short header
    };
    for (const auto& c : cases) EXPECT_EQ(decode_channel_data(c.bytes).ok(), c.ok) << testing::PrintToString(c.bytes);
}
