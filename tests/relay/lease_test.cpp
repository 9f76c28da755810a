/*
 * Checks how relay leases are verified, how their keys and addresses are read, and when a renewal
 * is accepted. Tokens are signed on the spot with test keys and passed to verify_lease with a
 * fixed time, so the time limits can be tested to the second. The tables follow one pattern: take
 * a valid value, change one thing, and compare the outcome with the expected one. Renewal checks
 * skip the tokens and work on filled-in claims directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "lease_tokens.h"
#include "relay/lease.h"

namespace brivane::relay {
namespace {

using testing::SigningKey;

// A fixed time, passed to each check as an argument, so no result depends on the system clock.
constexpr uint64_t now = 1'800'000'000;
const std::string origin = "https://brivane.localhost";
// Has to equal the nodeId in the start claims, since ReadsEveryMember compares the two.
const std::string node_id = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

// Gives a new set of valid claims on each call, so a test may change its copy freely.
Json start_claims() { return testing::start_lease_claims(origin, now); }

// Created on first use and then shared, so signer and verifier work with the same key pair
// throughout.
const SigningKey& ed_key() {
    static const SigningKey key;
    return key;
}

// ASSERT_TRUE cannot be used in a function that returns a value, so a failed read is only recorded
// before the result is taken.
LeaseKeyPtr public_key(const SigningKey& key) {
    auto k = read_lease_key(key.jwk());
    EXPECT_TRUE(k.ok()) << k.error();
    return *k;
}

// Marks an accepted token in the expected column; the tests map a successful result to it and a
// failed one to its error text.
const std::string ok = "";
// Expected for a bad signature, an expired token, a wrong issuer or audience, and members that are
// missing or of the wrong type or range.
const std::string sig = "Signature ou expiration du relais invalide";
// Expected for a token that can be read and is properly signed, but whose lifetime, identity,
// scope, bandwidth or typ is not the one required.
const std::string rights = "Droits du relais invalides";

// One row: change edits a fresh set of valid claims, and expected is either ok or the exact error
// text.
struct LeaseCase {
    const char* name;
    std::function<void(Json&)> change;
    std::string expected;
};

// The time rules are tested on both sides. A lease is accepted up to 60 s after exp and refused at
// 61 s; iat may lie 15 s ahead but not 16 s; the lifetime must be above zero and at most 86400 s.
TEST(VerifyLease, ClaimsTable) {
    // The rows with a past exp also move iat back, so the lifetime stays positive: 1000 - 61 = 939
    // s. For the exp near UINT64_MAX, adding 60 would wrap round to 49 and look expired; the
    // expected text is the one for rights, so the sum must not wrap.
    const LeaseCase cases[] = {
        {"valid", [](Json&) {}, ok},
        {"exp 59 s past", [](Json& c) { c["iat"] = now - 1000, c["exp"] = now - 59; }, ok},
        {"exp 60 s past", [](Json& c) { c["iat"] = now - 1000, c["exp"] = now - 60; }, ok},
        {"exp 61 s past", [](Json& c) { c["iat"] = now - 1000, c["exp"] = now - 61; }, sig},
        {"iat 15 s ahead", [](Json& c) { c["iat"] = now + 15; }, ok},
        {"iat 16 s ahead", [](Json& c) { c["iat"] = now + 16; }, rights},
        {"lifetime one day", [](Json& c) { c["exp"] = c["iat"].get<uint64_t>() + 86400; }, ok},
        {"lifetime a day and a second", [](Json& c) { c["exp"] = c["iat"].get<uint64_t>() + 86401; }, rights},
        {"exp equal to iat", [](Json& c) { c["exp"] = c["iat"]; }, rights},
        {"exp at the far end of time", [](Json& c) { c["exp"] = UINT64_MAX - 10; }, rights},
        {"aud as an array", [](Json& c) { c["aud"] = {"brivane-node"}; }, sig},
        {"renewal audience", [](Json& c) { c["aud"] = "brivane-node-lease"; }, sig},
        {"issuer with trailing slash", [](Json& c) { c["iss"] = origin + "/"; }, sig},
        {"missing jti", [](Json& c) { c.erase("jti"); }, sig},
        {"missing exp", [](Json& c) { c.erase("exp"); }, sig},
        {"iat as a string", [](Json& c) { c["iat"] = std::to_string(now); }, sig},
        {"exp as a fraction", [](Json& c) { c["exp"] = double(now) + 0.5; }, sig},
        {"negative maxBps", [](Json& c) { c["maxBps"] = -1; }, sig},
        {"port beyond 16 bits", [](Json& c) { c["port"] = 65536; }, sig},
        {"peer not an address", [](Json& c) { c["peers"] = {"203.0.113.9", "relay.example"}; }, sig},
        {"peer not a string", [](Json& c) { c["peers"] = {7}; }, sig},
        {"optional member null", [](Json& c) { c["turnSecret"] = nullptr; }, sig},
        {"unknown members ignored", [](Json& c) { c["extra"] = {{"x", 1}}; }, ok},
        {"doubled scope", [](Json& c) { c["scopes"] = {"relay:turn", "relay:turn"}; }, rights},
        {"no scope", [](Json& c) { c["scopes"] = Json::array(); }, rights},
        {"other scope", [](Json& c) { c["scopes"] = {"relay:stun"}; }, rights},
        {"other bandwidth text", [](Json& c) { c["max_bandwidth"] = "100mbps"; }, rights},
        {"other bandwidth number", [](Json& c) { c["max_bandwidth_bps"] = 10000001; }, rights},
        {"empty subject", [](Json& c) { c["sub"] = "", c["userId"] = ""; }, rights},
        {"subject not the user", [](Json& c) { c["sub"] = "user-43"; }, rights},
        {"nodeId not a UUID", [](Json& c) { c["nodeId"] = "node-1"; }, rights},
        {"jti not a UUID", [](Json& c) { c["jti"] = "0b5e8f3c2a714c6e9d107e3f5a6b8c9"; }, rights},
        {"nodeId as urn, upper case", [](Json& c) { c["nodeId"] = "urn:uuid:6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"; }, ok},
        {"jti braced", [](Json& c) { c["jti"] = "{0b5e8f3c-2a71-4c6e-9d10-7e3f5a6b8c9d}"; }, ok},
        {"jti as 32 digits", [](Json& c) { c["jti"] = "0b5e8f3c2a714c6e9d107e3f5a6b8c9d"; }, ok},
    };
    auto key = public_key(ed_key());
    for (const auto& c : cases) {
        // Each row starts from unchanged claims, so no change carries over to the next one.
        Json claims = start_claims();
        c.change(claims);
        auto r = verify_lease(ed_key().sign(claims), *key, start_audience, origin, now);
        EXPECT_EQ(r.ok() ? ok : r.error(), c.expected) << c.name;
    }
}

// Fills the members a renewal carries and checks that each arrives in its own field. The audience
// is changed as well, because verify_lease is asked for renewal_audience here.
TEST(VerifyLease, ReadsEveryMember) {
    Json claims = start_claims();
    claims["aud"] = "brivane-node-lease";
    claims["instanceId"] = "inst";
    claims["externalIp"] = "198.51.99.7";
    claims["port"] = 3478;
    claims["maxBps"] = 5000000;
    claims["peers"] = {"203.0.113.9", "2001:db8::1"};
    claims["turnSecret"] = std::string(64, 'a');
    auto r = verify_lease(ed_key().sign(claims), *public_key(ed_key()), renewal_audience, origin, now);
    // The lines below read through r, so a refused token has to end the test here.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->user_id, "user-42");
    EXPECT_EQ(r->node_id, node_id);
    EXPECT_EQ(r->exp, now + 3600);
    EXPECT_EQ(r->instance_id, "inst");
    EXPECT_EQ(r->external_ip, "198.51.99.7");
    EXPECT_EQ(r->port, 3478);
    EXPECT_EQ(r->max_bps, 5000000u);
    // The size is asserted first, since the next two lines index into peers.
    ASSERT_EQ(r->peers.size(), 2u);
    // Addresses are compared as parsed values, not as text, so the spelling in the token does not
    // matter.
    EXPECT_EQ(r->peers[0], *parse_ip_address("203.0.113.9"));
    EXPECT_EQ(r->peers[1], *parse_ip_address("2001:db8::1"));
    EXPECT_EQ(r->turn_secret, std::string(64, 'a'));
}

TEST(VerifyLease, HeaderAndSignature) {
    const std::string payload = start_claims().dump();
    auto key = public_key(ed_key());
    // Reduces a result to one string, so that accepted tokens and both kinds of refusal can be
    // compared in the same way.
    auto verify = [&](const std::string& token) {
        auto r = verify_lease(token, *key, start_audience, origin, now);
        return r.ok() ? ok : r.error();
    };
    // This form of sign takes header and payload as raw text. The signature is genuine, so the
    // refusals below come from the header alone.
    EXPECT_EQ(verify(ed_key().sign(R"({"alg":"EdDSA"})", payload)), rights) << "typ missing";
    EXPECT_EQ(verify(ed_key().sign(R"({"alg":"EdDSA","typ":"jwt"})", payload)), rights) << "typ in lower case";
    // Anything but the text "JWT" is a rights matter, whatever its type.
    for (const char* typ : {"null", "1", "true", "[\"JWT\"]", "{}"})
        EXPECT_EQ(verify(ed_key().sign(std::string(R"({"alg":"EdDSA","typ":)") + typ + "}", payload)), rights) << typ;
    // A wrong or doubled alg gives the signature error, whereas a wrong typ gives the rights
    // error.
    EXPECT_EQ(verify(ed_key().sign(R"({"alg":"ES256","typ":"JWT"})", payload)), sig) << "other algorithm";
    EXPECT_EQ(verify(ed_key().sign(R"({"alg":"EdDSA","alg":"EdDSA","typ":"JWT"})", payload)), sig);

    // A member written twice, even with the same value.
    std::string doubled = payload;
    // Position 1 is just after the opening brace, so the text now starts with a userId and has the
    // original one further on. It is signed in this form, which leaves the repetition as the only
    // reason to refuse it.
    doubled.insert(1, R"("userId":"user-42",)");
    EXPECT_EQ(verify(ed_key().sign(R"({"alg":"EdDSA","typ":"JWT"})", doubled)), sig) << "duplicated member";

    const std::string good = ed_key().sign(start_claims());
    // Shows that the unchanged token passes, so the refusals below are due to the edits made to
    // it.
    EXPECT_EQ(verify(good), ok);
    const size_t dot = good.rfind('.');
    std::string forged = good;
    // Swapping between A and B makes sure the character really changes. One near the start is used
    // because the last character of a base64url signature also holds unused bits.
    forged[dot + 3] = forged[dot + 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(verify(forged), sig) << "signature changed";
    // Keeps the last dot, so there are still three parts and the third is empty.
    EXPECT_EQ(verify(good.substr(0, dot + 1)), sig) << "no signature";
    EXPECT_EQ(verify(good + ".x"), sig) << "four parts";
    const std::string unsigned_token = good.substr(0, good.find('.')) + ".e30.";
    EXPECT_EQ(verify(unsigned_token), sig);

    Json other_user = start_claims();
    other_user["userId"] = other_user["sub"] = "user-7";
    // Joins the original header, a new payload and the old signature. The first piece ends with
    // its dot and the last one begins with its own.
    const std::string spliced = good.substr(0, good.find('.') + 1) + base64url_encode(other_user.dump()) +
                                good.substr(good.rfind('.'));
    EXPECT_EQ(verify(spliced), sig) << "payload changed after signing";

    // The claims and the form are valid; only the key differs from the one given to verify.
    const SigningKey stranger;
    EXPECT_EQ(verify(stranger.sign(start_claims())), sig) << "signed by another key";
}

// Reading a key and verifying with it are separate steps: RSA and oct keys can be read, but
// verify_lease refuses them.
TEST(VerifyLease, OnlyEd25519KeysVerify) {
    const SigningKey rsa(SigningKey::Type::rsa);
    auto rsa_key = read_lease_key(rsa.jwk());
    ASSERT_TRUE(rsa_key.ok()) << "an RSA key can be read";
    // The token is signed by the very key it is checked against, so the refusal is about the key
    // type and not about a mismatch.
    auto r = verify_lease(rsa.sign(start_claims()), **rsa_key, start_audience, origin, now);
    EXPECT_EQ(r.error(), sig) << "RS256 with its own key";

    // An EdDSA header does not make a non-Ed25519 key usable.
    auto oct = read_lease_key(Json{{"kty", "oct"}, {"k", "c2VjcmV0"}});
    ASSERT_TRUE(oct.ok());
    // The reverse case: token and header are those of a valid lease, but the key handed in is
    // symmetric.
    EXPECT_EQ(verify_lease(ed_key().sign(start_claims()), **oct, start_audience, origin, now).error(), sig);
}

// A token whose length is exactly n, padded with an ignored member.
std::string token_of_length(size_t n) {
    // The length without padding. The n asked for must exceed it by at least 22, or the unsigned
    // start value in the loop below wraps round.
    const size_t fixed = ed_key().sign(start_claims()).size();
    // Base64url turns 3 bytes into 4 characters, hence the factor 3/4; the search starts 16 bytes
    // below the estimate to leave room for the pad member's own text.
    for (size_t pad = (n - fixed) * 3 / 4 - 16; pad < n; ++pad) {
        // Unpadded base64url skips some lengths: 3 bytes give 4 characters and 4 bytes give 6,
        // never 5. Spaces in the header, which JSON ignores, lengthen the other part and so reach
        // the totals that padding alone would miss.
        for (size_t extra = 0; extra < 3; ++extra) {
            Json claims = start_claims();
            claims["pad"] = std::string(pad, 'p');
            const std::string header = R"({"alg":"EdDSA","typ":"JWT")" + std::string(extra, ' ') + "}";
            std::string token = ed_key().sign(header, claims.dump());
            if (token.size() == n) return token;
            // Longer padding only makes the token longer, so the search gives up here. The empty
            // result then fails the size assertion in the caller.
            if (token.size() > n + 4) return {};
        }
    }
    return {};
}

TEST(VerifyLease, LengthLimitComesFirst) {
    auto key = public_key(ed_key());
    // 16384 characters are still accepted and 16385 are not. Both tokens are validly signed, so
    // only the length can decide.
    const std::string at_limit = token_of_length(16384);
    ASSERT_EQ(at_limit.size(), 16384u);
    EXPECT_TRUE(verify_lease(at_limit, *key, start_audience, origin, now).ok());
    const std::string over = token_of_length(16385);
    ASSERT_EQ(over.size(), 16385u);
    EXPECT_EQ(verify_lease(over, *key, start_audience, origin, now).error(), "Jeton trop long");
    // This text is no token at all, yet the length error is expected: the limit must be checked
    // before anything is parsed.
    EXPECT_EQ(verify_lease(std::string(20000, '!'), *key, start_audience, origin, now).error(), "Jeton trop long");
}

// Tests reading only. A readable key need not be usable for a lease, as the oct, EC and RSA rows
// show.
TEST(LeaseKey, ReadsTheListedKeyTypes) {
    // 43 characters carry 258 bits, enough for 32 bytes. 42 carry 252 and give only 31, which is
    // why the short x is refused; the row ending in = has the right length but a character outside
    // the alphabet.
    const std::string b32(43, 'A');  // 32 zero bytes
    // A valid point, which the off-curve row copies before replacing y, so that x and the curve
    // name stay right there.
    const Json p256 = {{"kty", "EC"},
                       {"crv", "P-256"},
                       {"x", "MKBCTNIcKUSDii11ySs3526iDZ8AiTo7Tu6KPAqv7D4"},
                       {"y", "4Etl6SRW2YiLUrN5vfvVHuhp7x8PxltmWWlbbM4IFyM"}};
    struct Case {
        const char* name;
        Json jwk;
        bool readable;
    } cases[] = {
        {"Ed25519", ed_key().jwk(), true},
        {"Ed25519 with common members",
         {{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", b32}, {"use", "sig"}, {"kid", "k1"}, {"key_ops", {"verify"}},
          {"alg", "EdDSA"}, {"x5c", Json::array()}},
         true},
        {"EC P-256", p256, true},
        {"oct", {{"kty", "oct"}, {"k", "c2VjcmV0"}}, true},
        {"RSA", SigningKey(SigningKey::Type::rsa).jwk(), true},
        {"EC point off the curve", [&] { Json j = p256; j["y"] = b32; return j; }(), false},
        {"Ed25519 x too short", {{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", std::string(42, 'A')}}, false},
        {"x not base64url", {{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", std::string(42, 'A') + "="}}, false},
        {"unsupported curve", {{"kty", "OKP"}, {"crv", "X25519"}, {"x", b32}}, false},
        {"unknown key type", {{"kty", "XYZ"}, {"x", b32}}, false},
        {"no key type", {{"crv", "Ed25519"}, {"x", b32}}, false},
        {"kid not a string", {{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", b32}, {"kid", 5}}, false},
        {"RSA without e", {{"kty", "RSA"}, {"n", "AQAB"}}, false},
        {"not an object", "key", false},
        {"null", nullptr, false},
    };
    for (const auto& c : cases) {
        auto k = read_lease_key(c.jwk);
        EXPECT_EQ(k.ok(), c.readable) << c.name;
        // Each refused key gives the same text, whatever was wrong with it.
        if (!k.ok()) {
            EXPECT_EQ(k.error(), "Clé publique invalide") << c.name;
        }
    }
}

TEST(PublicIpv4, Table) {
    const std::pair<const char*, bool> cases[] = {
        {"8.8.8.8", true},          {"0.1.2.3", false},          {"10.20.30.40", false},
        {"127.0.0.1", false},       {"100.63.255.255", true},    {"100.64.0.0", false},
        {"100.127.255.255", false}, {"100.128.0.1", true},       {"169.254.1.1", false},
        {"169.253.1.1", true},      {"172.15.255.255", true},    {"172.16.0.1", false},
        {"172.31.0.1", false},      {"172.32.0.1", true},        {"192.0.5.1", false},
        {"192.1.1.1", true},        {"192.2.1.1", false},        {"192.168.1.10", false},
        {"192.169.0.1", true},      {"198.17.255.255", true},    {"198.18.0.1", false},
        {"198.19.255.255", false},  {"198.20.0.1", true},        {"198.51.100.7", false},
        {"198.51.101.7", true},     {"203.0.113.9", false},      {"203.0.114.9", true},
        {"223.255.255.255", true},  {"224.0.0.1", false},        {"255.255.255.255", false},
        {"2001:4860:4860::8888", false}, {"::ffff:8.8.8.8", false}, {"::1", false},
    };
    for (const auto& [text, expected] : cases) {
        auto ip = parse_ip_address(text);
        // Ends the test on text that cannot be parsed, so a reading error is not taken for a
        // non-public address.
        ASSERT_TRUE(ip) << text;
        EXPECT_EQ(is_public_ipv4(*ip), expected) << text;
    }
}

TEST(ParseIpAddress, TheStandardTextFormsAndNothingElse) {
    // Read as asio's reader (the system's) reads them.
    for (const char* good :
         {"1.2.3.4", "0.0.0.0", "255.255.255.255", "100.128.0.1", "::", "::1", "1::", "2001:db8::1", "2001:DB8::A:b",
          "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8", "1::8", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
          "0000:0000:0000:0000:0000:0000:0000:0001", "::ffff:1.2.3.4", "::1.2.3.4", "64:ff9b::198.51.100.7",
          "1:2:3:4:5:6:1.2.3.4", "1::5:6:255.255.255.255"}) {
        auto ip = parse_ip_address(good);
        ASSERT_TRUE(ip) << good;
        // The value must agree with asio's own reader, not merely be accepted.
        EXPECT_EQ(*ip, asio::ip::make_address(good)) << good;
    }
    EXPECT_TRUE(parse_ip_address("1.2.3.4")->is_v4());
    // A mapped address stays IPv6 and is not turned into the IPv4 address it contains;
    // is_public_ipv4 refuses it for that reason.
    EXPECT_TRUE(parse_ip_address("::ffff:1.2.3.4")->is_v6());
    // The address has two runs of zeros, two groups and then four; the longer one is written as
    // the double colon.
    EXPECT_EQ(parse_ip_address("1:0:0:2::")->to_string(), "1:0:0:2::");

    // The double colon has to stand for at least one group, so it is refused beside eight written
    // ones. An IPv4 tail counts as two groups, so seven groups before it make nine. Ports,
    // brackets, zone names and surrounding spaces are refused as well.
    for (const char* bad : {
             "", "1.2.3", "1.2.3.4.5", "1.2.3.", ".1.2.3", "1..2.3", "256.1.1.1", "1.2.3.1000", "1.2.3.-1",
             "1.2.3.+4",
             // A leading zero reads as octal to some readers.
             "01.2.3.4", "1.2.3.00", "0x7f.0.0.1", "127.1", "2130706433",
             ":", ":::", "1:::2", "1::2::3", ":1::", "::1:", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9",
             "1:2:3:4:5:6:7:8::", "::1:2:3:4:5:6:7:8", "1::2:3:4:5:6:7:8", "12345::", "g::1", "1:2:3:4:5:6:7:1.2.3.4",
             "::1.2.3", "::01.2.3.4", "1.2.3.4::", "::1.2.3.4:5", "::ffff:1.2.3.4.5", "[::1]", "fe80::1%eth0",
             "1.2.3.4:80", "relay.example", " 1.2.3.4", "1.2.3.4 "})
        EXPECT_FALSE(parse_ip_address(bad)) << bad;
}

// One row: change edits a copy of a valid renewal, and accepted tells whether check_renewal should
// still agree to it.
struct RenewalCase {
    const char* name;
    std::function<void(Claims&)> change;
    bool accepted;
};

// A renewal is checked against three things: the start lease, the settings of the running relay,
// and the time.
TEST(CheckRenewal, Table) {
    Claims start;
    start.user_id = "user-42";
    start.node_id = node_id;
    start.exp = now + 3600;
    // The 4 here corresponds to a max_bps of exactly 4000000 in the renewal; 4000001 is refused.
    // The last member is the relay's own address, which may not appear among the peers.
    const RenewalSettings settings{"inst-1", "198.51.99.7", 3478, 4, *parse_ip_address("198.51.99.7")};
    Claims base;
    base.user_id = "user-42";
    base.node_id = node_id;
    base.exp = now + 30;
    base.instance_id = "inst-1";
    base.external_ip = "198.51.99.7";
    base.port = 3478;
    base.max_bps = 4000000;
    base.peers = {*parse_ip_address("203.0.114.1"), *parse_ip_address("8.8.8.8")};
    // 32 + 32 = 64 hex digits in mixed case, so the valid row also shows that upper case is
    // accepted.
    base.turn_secret = std::string(32, 'a') + std::string(32, 'F');
    auto peers = [](int n) {
        std::vector<IpAddress> v;
        for (int i = 0; i < n; ++i) v.push_back(*parse_ip_address("9.9.9." + std::to_string(i + 1)));
        return v;
    };
    // The limits are tested on both sides: 12 peers pass and 13 do not, and exp may lie 40 s ahead
    // but not 41 s. The rows that add one bad peer to the two valid ones stay well below the peer
    // limit.
    const RenewalCase cases[] = {
        {"valid", [](Claims&) {}, true},
        {"no peers", [](Claims& c) { c.peers.clear(); }, true},
        {"12 peers", [&](Claims& c) { c.peers = peers(12); }, true},
        {"13 peers", [&](Claims& c) { c.peers = peers(13); }, false},
        {"relay's own address", [](Claims& c) { c.peers.push_back(*parse_ip_address("198.51.99.7")); }, false},
        {"private peer", [](Claims& c) { c.peers.push_back(*parse_ip_address("192.168.1.10")); }, false},
        {"IPv6 peer", [](Claims& c) { c.peers.push_back(*parse_ip_address("2001:4860::1")); }, false},
        {"other user", [](Claims& c) { c.user_id = "user-43"; }, false},
        {"other node", [](Claims& c) { c.node_id = "7f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"; }, false},
        {"other instance", [](Claims& c) { c.instance_id = "inst-2"; }, false},
        {"no instance", [](Claims& c) { c.instance_id.clear(); }, false},
        {"other address text", [](Claims& c) { c.external_ip = "198.51.99.8"; }, false},
        {"other port", [](Claims& c) { c.port = 3479; }, false},
        {"exp 40 s ahead", [](Claims& c) { c.exp = now + 40; }, true},
        {"exp 41 s ahead", [](Claims& c) { c.exp = now + 41; }, false},
        {"exp past the start lease", [](Claims& c) { c.exp = now + 3601; }, false},
        {"other bandwidth", [](Claims& c) { c.max_bps = 4000001; }, false},
        {"secret of 63", [](Claims& c) { c.turn_secret.pop_back(); }, false},
        {"secret of 65", [](Claims& c) { c.turn_secret.push_back('a'); }, false},
        {"secret with g", [](Claims& c) { c.turn_secret[10] = 'g'; }, false},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row; base itself stays valid and is used once more after the loop.
        Claims renewal = base;
        c.change(renewal);
        auto r = check_renewal(renewal, start, settings, now);
        EXPECT_EQ(r.ok(), c.accepted) << c.name;
        if (!r.ok()) {
            EXPECT_EQ(r.error(), "Bail non autorisé") << c.name;
        }
    }

    // In the table, an exp past the start lease also breaks the 40 s limit, so that row cannot
    // test the rule alone. Here now + 40 is within the limit, and only the start lease ending at
    // now + 20 can cause the refusal.
    Claims late = base;
    late.exp = now + 40;
    Claims short_start = start;
    short_start.exp = now + 20;
    EXPECT_FALSE(check_renewal(late, short_start, settings, now).ok()) << "start lease ends first";
}

}  // namespace
}  // namespace brivane::relay
