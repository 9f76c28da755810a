/*
 * Tests fetching a relay's public key over HTTPS and the error text for each way it can fail. One
 * local server is started for the whole suite, with a separate origin for each prepared answer,
 * and a helper runs the coroutine to completion and reduces its result to a string. The success
 * test goes one step further and verifies a signed lease with the fetched key. Without a
 * development certificate there is no server, and the tests are skipped.
 */
#include <gtest/gtest.h>

#include <asio.hpp>

#include "brivane/build_settings.h"
#include "https_fixture.h"
#include "lease_tokens.h"
#include "relay/lease.h"

namespace brivane::relay {
namespace {

using testing::HttpsFixture;
using testing::SigningKey;

Json answer(int status, const std::string& body) { return {{"status", status}, {"body", body}}; }

class FetchRelayKey : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (settings::dev_certificate.empty()) return;
        const std::string jwk = key().jwk().dump();
        // The origin differs from case to case, so bodies carry {origin} as a placeholder. The
        // slash case shows how strict the comparison is: one trailing slash makes the issuer
        // wrong.
        const Json cases = {
            {"good", answer(200, R"({"issuer":"{origin}","key":)" + jwk + R"(,"other":[1,2]})")},
            {"rsakey", answer(200, R"({"issuer":"{origin}","key":)" + SigningKey(SigningKey::Type::rsa).jwk().dump() + "}")},
            {"missing", answer(404, "not here")},
            {"broken", answer(500, R"({"issuer":"{origin}","key":)" + jwk + "}")},
            {"moved", {{"status", 302}, {"headers", {{"Location", "{origin}/elsewhere"}}}, {"body", ""}}},
            {"notjson", answer(200, "<html>key</html>")},
            {"doubled", answer(200, R"({"issuer":"{origin}","issuer":"{origin}","key":)" + jwk + "}")},
            {"short", {{"status", 200}, {"short", true}, {"body", R"({"issuer":"{origin}","key":)" + jwk + "}"}}},
            {"slash", answer(200, R"({"issuer":"{origin}/","key":)" + jwk + "}")},
            {"noissuer", answer(200, R"({"key":)" + jwk + "}")},
            {"numissuer", answer(200, R"({"issuer":7,"key":)" + jwk + "}")},
            {"array", answer(200, "[1]")},
            {"nokey", answer(200, R"({"issuer":"{origin}"})")},
            {"badkey", answer(200, R"({"issuer":"{origin}","key":{"kty":"OKP","crv":"Ed25519","x":"??"}})")},
            {"badboth", answer(200, R"({"issuer":"https://other.example","key":null})")},
        };
        server_ = new HttpsFixture(cases);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // The null pointer left by SetUpTestSuite is the signal; skipping here keeps the test
        // bodies from using it.
        if (!server_) GTEST_SKIP() << "built without a development certificate";
    }
    // Created once and shared, so the key the server publishes is the one that signs the lease in
    // the first test.
    static const SigningKey& key() {
        static const SigningKey k;
        return k;
    }
    // Returns an empty string on success and the error text otherwise, so one comparison covers
    // both. The key is written to out only on success.
    static std::string fetch(const std::string& origin, LeaseKeyPtr* out = nullptr) {
        auto client = new_relay_client();
        EXPECT_TRUE(client.ok());
        asio::io_context io;
        std::optional<Result<LeaseKeyPtr>> got;
        auto fetch_into = [&]() -> Task<void> { got.emplace(co_await fetch_relay_key(**client, origin)); };
        asio::co_spawn(io, fetch_into, asio::detached);
        // Returns once the coroutine has finished and no work is left. Until then the locals it
        // refers to stay alive in this frame, and got is read only afterwards.
        io.run();
        auto& r = *got;
        if (r.ok() && out) *out = *r;
        return r.ok() ? "" : r.error();
    }
    static HttpsFixture* server_;
};

HttpsFixture* FetchRelayKey::server_ = nullptr;

TEST_F(FetchRelayKey, ReturnsAKeyThatVerifiesLeases) {
    const std::string origin = server_->origin("good");
    LeaseKeyPtr lease_key;
    ASSERT_EQ(fetch(origin, &lease_key), "");
    const uint64_t now = unix_now();
    // iss has to equal the origin passed to verify_lease below, and the lease runs for 600 seconds
    // from now.
    const Json claims = {{"iss", origin},  {"aud", "brivane-node"},
                         {"sub", "u1"},    {"userId", "u1"},
                         {"nodeId", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"},
                         {"jti", "0b5e8f3c-2a71-4c6e-9d10-7e3f5a6b8c9d"},
                         {"iat", now},     {"exp", now + 600},
                         {"scopes", {"relay:turn"}}, {"max_bandwidth", "10mbps"},
                         {"max_bandwidth_bps", 10000000}};
    // Signing uses the private key held here, checking uses only what came over the network, so a
    // pass shows that the key survived the trip.
    auto r = verify_lease(key().sign(claims), *lease_key, start_audience, origin);
    EXPECT_TRUE(r.ok()) << r.error();
}

TEST_F(FetchRelayKey, EachFailureHasItsText) {
    // The table also fixes the order of the checks. The 500 answer has a good body, so the status
    // is judged first; badboth has a wrong issuer and a null key and reports the issuer. A doubled
    // member is refused although both values agree, while an array is valid JSON that merely has
    // no issuer.
    const std::pair<const char*, const char*> cases[] = {
        {"rsakey", ""},  // readable; only leases fail with it
        {"missing", "Relais non configuré"},
        {"broken", "Relais non configuré"},
        {"moved", "Clé invalide"},  // the redirect is handed back, not followed
        {"notjson", "Clé invalide"},
        {"doubled", "Clé invalide"},
        {"short", "Clé invalide"},
        {"slash", "Émetteur du relais incorrect"},
        {"noissuer", "Émetteur du relais incorrect"},
        {"numissuer", "Émetteur du relais incorrect"},
        {"array", "Émetteur du relais incorrect"},
        {"nokey", "Clé publique invalide"},
        {"badkey", "Clé publique invalide"},
        {"badboth", "Émetteur du relais incorrect"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(fetch(server_->origin(name)), expected) << name;
}

TEST_F(FetchRelayKey, NoResponseIsUnreachable) {
    // A port that was just free, a plain-http origin, and a certificate that
    // is not trusted.
    asio::io_context io;
    // Port 0 lets the system pick a free port. Closing the acceptor leaves that number with no
    // listener, so the connection is refused.
    asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const int closed_port = probe.local_endpoint().port();
    probe.close();
    EXPECT_EQ(fetch("https://127.0.0.1:" + std::to_string(closed_port)), "Backend injoignable");
    EXPECT_EQ(fetch("http://good.brivane.localhost:" + std::to_string(server_->port())), "Backend injoignable");

    // If the certificate were accepted, the body {} would give the issuer error instead, so the
    // expected text shows that the fetch stopped at the connection.
    HttpsFixture untrusted(Json{{"good", answer(200, "{}")}}, BRIVANE_UNTRUSTED_CERT, BRIVANE_UNTRUSTED_KEY);
    EXPECT_EQ(fetch(untrusted.origin("good")), "Backend injoignable");
}

}  // namespace
}  // namespace brivane::relay
