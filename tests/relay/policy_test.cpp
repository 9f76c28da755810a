/*
 * Checks how the relay decides what to let through: a token bucket limits bandwidth, a peer list
 * with a deadline limits addresses, and the first bytes tell media packets from the rest. The
 * bandwidth and peer tests build their policy with policy_at and pass the time in as offsets from
 * t0, so nothing sleeps and token counts are exact. Tokens, byte count and deadline carry over
 * from one call on a policy to the next, so the order of the checks inside a test matters.
 */
#include <gtest/gtest.h>

#include "relay/policy.h"

namespace brivane::relay {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1000);
const IpAddress peer = *parse_ip_address("203.0.114.9");

// The lease runs 30 seconds from t0, which the deadline checks rely on, and the bucket starts
// empty with its refill counted from t0.
RelayPolicyPtr policy_at(uint64_t max_bps, std::vector<IpAddress> peers = {peer}) {
    return new_relay_policy(std::string(64, 'a'), peers, 30, max_bps, t0);
}

TEST(Bandwidth, RefillCapAndCost) {
    // 10 Mbps is 10,000,000 / 8 = 1,250,000 tokens a second. A datagram costs its payload plus 64,
    // so 1200 bytes cost 1264.
    auto p = policy_at(10'000'000);
    EXPECT_DOUBLE_EQ(p->rate, 1'250'000);
    EXPECT_FALSE(take_bandwidth(*p, 1200, t0)) << "a new bucket is empty";
    EXPECT_TRUE(take_bandwidth(*p, 1200, t0 + milliseconds(2))) << "2 ms give 2500 tokens";
    EXPECT_DOUBLE_EQ(p->tokens, 2500 - 1264);
    EXPECT_FALSE(take_bandwidth(*p, 1200, t0 + milliseconds(2))) << "1236 left, 1264 needed";
    EXPECT_DOUBLE_EQ(p->tokens, 1236) << "a refusal takes nothing";
    EXPECT_EQ(p->relayed_bytes, 1200u) << "counts the payload, not the cost";

    // Idle for a long time, the bucket holds a tenth of a second of traffic.
    const auto later = t0 + seconds(10);
    // Ten seconds would bring 12,500,000 tokens, but the bucket stops at 125,000: 98 datagrams
    // take 123,872 and the 1128 left do not pay for another. Without that cap the loop would run
    // on to 200.
    int passed = 0;
    while (passed < 200 && take_bandwidth(*p, 1200, later)) ++passed;
    EXPECT_EQ(passed, 125000 / 1264);

    // A clock that goes backwards refills nothing.
    const double left = p->tokens;
    // 1128 tokens are too few for 1264 anyway, so it is the unchanged count that shows the step
    // back neither added nor removed tokens.
    EXPECT_FALSE(take_bandwidth(*p, 1200, later - seconds(1)));
    EXPECT_DOUBLE_EQ(p->tokens, left);
}

TEST(Bandwidth, ArrivalPaysForBothLegs) {
    auto p = policy_at(10'000'000);
    // Both legs are paid at once: 2 * (1200 + 64) = 2528. The refused call keeps its 2500 tokens,
    // and one more millisecond brings them to 3750.
    EXPECT_FALSE(admit_arrival(*p, 1200, t0 + milliseconds(2))) << "2528 needed, 2500 there";
    EXPECT_TRUE(admit_arrival(*p, 1200, t0 + milliseconds(3)));
    EXPECT_DOUBLE_EQ(p->tokens, 3750 - 2528);
    count_departure(*p, 1204);
    EXPECT_DOUBLE_EQ(p->tokens, 3750 - 2528) << "the way out is not charged";
    EXPECT_EQ(p->relayed_bytes, 2404u);
}

// Offered at twice the limit, what gets relayed stays near the limit.
TEST(Bandwidth, OverloadRelaysAtTheLimit) {
    const uint64_t max_bps = 1'000'000;
    auto p = policy_at(max_bps);
    const uint64_t size = 1000;
    const double cost = 2.0 * (size + 64);
    // 1 Mbps gives 125,000 tokens a second and a datagram costs 2128, so about 58.7 a second can
    // be paid for while 118 are offered.
    const double due_per_second = max_bps / 8.0 / cost;  // datagrams each second, both legs paid
    const int offered_per_second = int(2 * due_per_second) + 1;
    uint64_t relayed = 0;
    for (int i = 0; i < 2 * offered_per_second; ++i) {
        const auto at = t0 + std::chrono::microseconds(int64_t(i) * 1'000'000 / offered_per_second);
        if (admit_arrival(*p, size, at)) {
            count_departure(*p, size);
            ++relayed;
        }
    }
    EXPECT_GE(double(relayed), 0.9 * 2 * due_per_second);
    // Two seconds pay for about 117.5 datagrams. The upper bound adds one for rounding and a full
    // bucket, 12,500 tokens or nearly 6 datagrams.
    EXPECT_LE(double(relayed), 2 * due_per_second + 1 + max_bps / 80.0 / cost);
    EXPECT_EQ(p->relayed_bytes, 2 * size * relayed);
}

TEST(Bandwidth, PoisonedBucketRefuses) {
    auto p = policy_at(10'000'000);
    p->bandwidth_poisoned = true;
    // A second's refill would cover the 74 and 148 tokens needed many times over, so the flag
    // alone causes both refusals.
    EXPECT_FALSE(take_bandwidth(*p, 10, t0 + seconds(1)));
    EXPECT_FALSE(admit_arrival(*p, 10, t0 + seconds(1)));
}

TEST(AllowedPeer, DeadlineAndAddresses) {
    auto p = policy_at(1'000'000, {peer, *parse_ip_address("2001:db8::5")});
    EXPECT_TRUE(is_allowed_peer(*p, peer, t0));
    EXPECT_TRUE(is_allowed_peer(*p, *parse_ip_address("2001:db8::5"), t0));
    EXPECT_FALSE(is_allowed_peer(*p, *parse_ip_address("203.0.114.10"), t0));
    EXPECT_FALSE(is_allowed_peer(*p, *parse_ip_address("::ffff:203.0.114.9"), t0)) << "IPv4 never equals IPv6";
    EXPECT_TRUE(is_allowed_peer(*p, peer, t0 + seconds(29)));
    EXPECT_FALSE(is_allowed_peer(*p, peer, t0 + seconds(30))) << "the deadline itself is too late";

    extend_policy(*p, 60, t0 + seconds(20));
    EXPECT_TRUE(is_allowed_peer(*p, peer, t0 + seconds(79)));
    expire_policy(*p, t0 + seconds(21));
    EXPECT_FALSE(is_allowed_peer(*p, peer, t0 + seconds(21)));

    auto none = policy_at(1'000'000, {});
    EXPECT_FALSE(is_allowed_peer(*none, peer, t0));

    auto poisoned = policy_at(1'000'000);
    poisoned->lock_poisoned = true;
    EXPECT_FALSE(is_allowed_peer(*poisoned, peer, t0));
    // Had this expiry worked, the check one second later, with the flag cleared, would be past the
    // deadline and fail.
    expire_policy(*poisoned, t0);
    poisoned->lock_poisoned = false;
    EXPECT_TRUE(is_allowed_peer(*poisoned, peer, t0 + seconds(1))) << "expiring through a poisoned lock does nothing";
}

TEST(MediaPacket, FirstByteRules) {
    // Puts head at the front and leaves the rest zero. head must not be longer than size, since
    // std::copy does not check the room.
    auto packet = [](std::initializer_list<uint8_t> head, size_t size) {
        std::vector<uint8_t> v(size, 0);
        std::copy(head.begin(), head.end(), v.begin());
        return v;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        bool media;
    } cases[] = {
        {"RTP of 16 bytes", packet({0x80}, 16), true},
        {"RTP of 12 bytes", packet({0xBF}, 12), true},
        {"RTP-like of 11 bytes", packet({0x80}, 11), false},
        {"first byte 192", packet({0xC0}, 100), false},
        {"first byte 127", packet({0x7F}, 100), false},
        {"STUN of 20 bytes", packet({0x01, 0x01, 0, 0, 0x21, 0x12, 0xA4, 0x42}, 20), true},
        {"STUN of 19 bytes", packet({0x01, 0x01, 0, 0, 0x21, 0x12, 0xA4, 0x42}, 19), false},
        {"STUN first byte 4", packet({0x04, 0x01, 0, 0, 0x21, 0x12, 0xA4, 0x42}, 20), false},
        {"STUN without cookie", packet({0x01, 0x01, 0, 0, 0x21, 0x12, 0xA4, 0x43}, 20), false},
        {"DTLS of 13 bytes", packet({22, 0xFE}, 13), true},
        {"DTLS first byte 63", packet({63, 0xFE}, 13), true},
        {"DTLS first byte 64", packet({64, 0xFE}, 13), false},
        {"DTLS first byte 19", packet({19, 0xFE}, 13), false},
        {"DTLS of 12 bytes", packet({22, 0xFE}, 12), false},
        {"DTLS wrong version byte", packet({22, 0xFD}, 13), false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_media_packet(c.data), c.media) << c.name;
}

}  // namespace
}  // namespace brivane::relay

namespace brivane::relay {
namespace {

// The batch checks give what checking the datagrams one by one in order gives.
TEST(BatchChecks, SameOutcomeAsOneByOne) {
    const IpAddress stranger = *parse_ip_address("198.51.100.3");
    const std::vector<IpAddress> ips = {peer, stranger, peer, peer, peer, stranger, peer};
    const std::vector<uint64_t> sizes = {1200, 1200, 40, 1200, 1200, 10, 100};
    // 3 ms at 10 Mbps: 3750 tokens, enough for the first, the 40-byte one and
    // the last, not for the third 1200-byte one.
    const auto now = t0 + milliseconds(3);
    struct Case {
        const char* name;
        bool poison_peers;
        bool poison_bucket;
    };
    for (const Case c : {Case{"sound", false, false}, Case{"peers poisoned", true, false},
                         Case{"bucket poisoned", false, true}}) {
        auto one = policy_at(10'000'000), batch = policy_at(10'000'000);
        for (auto* p : {one.get(), batch.get()}) {
            p->lock_poisoned = c.poison_peers;
            p->bandwidth_poisoned = c.poison_bucket;
        }
        std::vector<bool> want;
        // The && keeps a stranger from being charged. In the sound case 3750 falls by 2528, 208
        // and 328 to 686, and the two other 1200-byte datagrams from the peer are refused.
        for (size_t i = 0; i < ips.size(); ++i)
            want.push_back(is_allowed_peer(*one, ips[i], now) && admit_arrival(*one, sizes[i], now));

        bool pass[7] = {};
        // admit_arrivals reads the flags check_peers wrote and clears those it cannot pay for, so
        // this order is fixed. With the peers poisoned nothing is left to charge, and the tokens
        // must stay as they were.
        check_peers(*batch, ips, pass, now);
        admit_arrivals(*batch, sizes, pass, now);
        EXPECT_EQ(std::vector<bool>(pass, pass + 7), want) << c.name;
        EXPECT_DOUBLE_EQ(batch->tokens, one->tokens) << c.name;
        EXPECT_EQ(batch->relayed_bytes, one->relayed_bytes) << c.name;
    }
}

}  // namespace
}  // namespace brivane::relay
