// Every text a page or a lease hands over is read whole: with a NUL
// anywhere, a space or line end after it, or bytes before it, a good value
// is as wrong as any other malformed one. C readers stop at the NUL and
// lenient ones trim; these must do neither.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "brivane/build_settings.h"
#include "lease_tokens.h"
#include "platform/links.h"
#include "platform/shortcuts/accelerator.h"
#include "presence/token.h"
#include "relay/lease.h"

using namespace brivane;
using namespace std::string_literals;

namespace {

constexpr uint64_t now = 1'800'000'000;
const std::string origin = "https://" + std::string(settings::service_host);

const brivane::testing::SigningKey& signing_key() {
    static const brivane::testing::SigningKey key;
    return key;
}

// A start lease that verifies, with one member changed.
std::string lease_with(const char* member, const Json& value) {
    Json claims = brivane::testing::start_lease_claims(origin, now);
    if (member) claims[member] = value;
    return signing_key().sign(claims);
}

bool lease_verifies(const std::string& token) {
    static const auto key = *relay::read_lease_key(signing_key().jwk());
    return relay::verify_lease(token, *key, relay::start_audience, origin, now).ok();
}

struct Reader {
    const char* name;
    std::string good;
    std::function<bool(const std::string&)> accepts;
};

}  // namespace

TEST(WholeString, EveryReaderOfPageOrLeaseText) {
    const std::string token = std::string(settings::presence_token_prefix) + "Abc-def_0123456789xyzXYZ";
    const Reader readers[] = {
        {"relay address", "100.128.0.1", [](auto& s) { return relay::parse_ip_address(s).has_value(); }},
        {"relay address (IPv6)", "2001:db8::1", [](auto& s) { return relay::parse_ip_address(s).has_value(); }},
        {"lease peer", "203.0.114.9", [](auto& s) { return lease_verifies(lease_with("peers", Json::array({s}))); }},
        {"lease peer (IPv6)", "2001:4860::8888", [](auto& s) { return lease_verifies(lease_with("peers", Json::array({s}))); }},
        {"lease node id", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b",
         [](auto& s) { return lease_verifies(lease_with("nodeId", s)); }},
        {"start lease", lease_with(nullptr, nullptr), [](auto& s) { return lease_verifies(s); }},
        {"presence token", token, [](auto& s) { return presence::is_presence_token(s); }},
        {"accelerator", "Control+Shift+Space", [](auto& s) { return platform::parse_accelerator(s).ok(); }},
        {"external link", "https://example.com/a?b=c",
         [](auto& s) { return platform::launchable_link(s).has_value(); }},
    };
    const std::function<std::string(const std::string&)> spoilers[] = {
        [](auto& s) { return s + "\0"s; },
        [](auto& s) { return s + "\0junk"s; },
        [](auto& s) { return s.substr(0, s.size() / 2) + "\0"s + s.substr(s.size() / 2); },
        [](auto& s) { return "\0"s + s; },
        [](auto& s) { return s + " "; },
        [](auto& s) { return s + "\n"; },
        [](auto& s) { return s + "\r\n"; },
        [](auto& s) { return s + "\t"; },
        [](auto& s) { return " " + s; },
        [](auto& s) { return "\n" + s; },
        [](auto& s) { return "\xEF\xBB\xBF" + s; },  // a byte order mark
        [](auto& s) { return "x" + s; },
    };
    for (const auto& r : readers) {
        ASSERT_TRUE(r.accepts(r.good)) << r.name;
        for (const auto& spoil : spoilers) {
            const std::string text = spoil(r.good);
            EXPECT_FALSE(r.accepts(text)) << r.name << ": " << ::testing::PrintToString(text);
        }
    }
}
