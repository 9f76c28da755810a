/*
 * Verifies signed lease tokens and decides whether a renewal fits the run it belongs to. A token
 * passes through a size limit, decode_jwt for signature and expiry, read_claims for the payload's
 * form, and rights_hold for what the lease grants; only then are its claims returned.
 * check_renewal compares claims alone, so a renewal has to go through verify_lease first. Each
 * stage reports a single text, whichever of its tests failed.
 */
#include "relay/lease.h"

#include <chrono>

#include "common/base64.h"
#include "common/hex.h"
#include "common/uuid.h"
#include "relay/lease_key.h"
#include "relay/messages.h"

namespace brivane::relay {
namespace {


// An absent optional member succeeds and leaves out as it was. One that is present with the wrong
// type fails even when optional, and that includes null.
bool get_string(const Json& obj, const char* name, std::string& out, bool required) {
    auto it = obj.find(name);
    if (it == obj.end()) return !required;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Negative and fractional numbers fail the unsigned test. out is written before the comparison
// with max, so it must not be used after a false result.
bool get_u64(const Json& obj, const char* name, uint64_t& out, bool required, uint64_t max = UINT64_MAX) {
    auto it = obj.find(name);
    if (it == obj.end()) return !required;
    if (!it->is_number_unsigned()) return false;
    out = it->get<uint64_t>();
    return out <= max;
}

// Elements are appended as they are read, so out may be partly filled when this fails.
bool get_strings(const Json& obj, const char* name, std::vector<std::string>& out, bool required) {
    auto it = obj.find(name);
    if (it == obj.end()) return !required;
    if (!it->is_array()) return false;
    for (const auto& e : *it) {
        if (!e.is_string()) return false;
        out.push_back(e.get<std::string>());
    }
    return true;
}

std::optional<Claims> read_claims(const Json& p) {
    if (!p.is_object()) return std::nullopt;
    Claims c;
    // Read into 64 bits and limited to 65535 below, so the later cast to uint16_t loses nothing.
    // An absent port stays 0.
    uint64_t port = 0;
    std::vector<std::string> peers;
    const bool ok = get_string(p, "iss", c.iss, true) && get_string(p, "aud", c.aud, true) &&
                    get_string(p, "sub", c.sub, true) && get_string(p, "userId", c.user_id, true) &&
                    get_string(p, "nodeId", c.node_id, true) && get_string(p, "jti", c.jti, true) &&
                    get_u64(p, "iat", c.iat, true) && get_u64(p, "exp", c.exp, true) &&
                    get_strings(p, "scopes", c.scopes, true) &&
                    get_string(p, "max_bandwidth", c.max_bandwidth, true) &&
                    get_u64(p, "max_bandwidth_bps", c.max_bandwidth_bps, true) &&
                    get_string(p, "instanceId", c.instance_id, false) &&
                    get_string(p, "externalIp", c.external_ip, false) &&
                    get_u64(p, "port", port, false, 65535) && get_u64(p, "maxBps", c.max_bps, false) &&
                    get_strings(p, "peers", peers, false) && get_string(p, "turnSecret", c.turn_secret, false);
    if (!ok) return std::nullopt;
    c.port = uint16_t(port);
    // One unreadable address refuses the whole lease; it is not skipped.
    for (const auto& text : peers) {
        auto ip = parse_ip_address(text);
        if (!ip) return std::nullopt;
        c.peers.push_back(*ip);
    }
    return c;
}

// The kind is tested before the key is used, so a key read as EC, RSA, oct or Ed448 never verifies
// a token.
bool verify_ed25519(const LeaseKey& key, std::string_view signing_input, std::string_view signature) {
    if (key.kind() != LeaseKey::Kind::ed25519 || !key.key()) return false;
    return crypto::verify_ed25519(*key.key(), crypto::bytes_of(signing_input), crypto::bytes_of(signature));
}

struct Decoded {
    Json header;
    Claims claims;
};

// Signature, algorithm, payload form, expiry with leeway, audience, issuer.
std::optional<Decoded> decode_jwt(std::string_view token, const LeaseKey& key, std::string_view audience,
                                  std::string_view origin, uint64_t now) {
    const size_t a = token.find('.');
    if (a == std::string_view::npos) return std::nullopt;
    const size_t b = token.find('.', a + 1);
    // Exactly two dots are allowed: header, payload, signature.
    if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos) return std::nullopt;
    auto header_bytes = base64url_decode(token.substr(0, a));
    auto payload_bytes = base64url_decode(token.substr(a + 1, b - a - 1));
    auto signature = base64url_decode(token.substr(b + 1));
    if (!header_bytes || !payload_bytes || !signature) return std::nullopt;

    auto header = parse_json_strict(*header_bytes);
    if (!header || !header->is_object()) return std::nullopt;
    auto alg = header->find("alg");
    // The algorithm is fixed here, not chosen by the token; a value that is not a string compares
    // unequal and is refused too.
    if (alg == header->end() || *alg != "EdDSA") return std::nullopt;
    // The signature covers the encoded text up to the second dot, not the decoded bytes. It is
    // checked before the payload is parsed, so unsigned claims are never read.
    if (!verify_ed25519(key, token.substr(0, b), *signature)) return std::nullopt;

    auto payload = parse_json_strict(*payload_bytes);
    if (!payload) return std::nullopt;
    auto claims = read_claims(*payload);
    if (!claims) return std::nullopt;
    // With exp at 1000, a now of 1060 still passes and 1061 does not. Below 60 the expiry test is
    // skipped, because now - leeway would wrap round.
    const uint64_t leeway = 60;
    // Written without a sum that could wrap round for an absurd "exp".
    if (now >= leeway && claims->exp < now - leeway) return std::nullopt;
    if (claims->aud != audience || claims->iss != origin) return std::nullopt;
    return Decoded{std::move(*header), std::move(*claims)};
}

bool rights_hold(const Json& header, const Claims& c, std::string_view audience, std::string_view origin,
                 uint64_t now) {
    auto typ = header.find("typ");
    if (typ == header.end() || *typ != "JWT") return false;
    if (c.iss != origin || c.aud != audience) return false;
    if (c.sub.empty() || c.sub != c.user_id) return false;
    if (!parse_uuid(c.node_id) || !parse_uuid(c.jti)) return false;
    // The scope must stand alone: a lease that lists a second one is refused, as is an empty list.
    if (c.scopes.size() != 1 || c.scopes[0] != "relay:turn") return false;
    if (c.max_bandwidth != "10mbps" || c.max_bandwidth_bps != 10000000) return false;
    // Tolerates an issuer whose clock runs up to 15 seconds ahead.
    if (c.iat > now + 15) return false;
    // The first comparison keeps the subtraction from wrapping. A lease may span at most 86400
    // seconds, one day.
    if (c.iat >= c.exp || c.exp - c.iat > 86400) return false;
    return true;
}

bool is_hex_secret(std::string_view s) {
    if (s.size() != 64) return false;
    for (char ch : s)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))) return false;
    return true;
}

// Dotted quad, each part 0 to 255 in decimal. A part with a leading zero is
// refused: older readers take "010" as octal, so it has no single meaning.
std::optional<asio::ip::address_v4::bytes_type> ipv4_text(std::string_view s) {
    asio::ip::address_v4::bytes_type out{};
    size_t i = 0;
    for (size_t part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i == s.size() || s[i] != '.') return std::nullopt;
            ++i;
        }
        const size_t start = i;
        // At most three digits are taken, so value cannot pass 999. A fourth digit is then found
        // where a dot or the end must be, and the text is refused.
        unsigned value = 0;
        while (i < s.size() && i - start < 3 && s[i] >= '0' && s[i] <= '9') value = value * 10 + unsigned(s[i++] - '0');
        if (i == start || value > 255 || (i - start > 1 && s[start] == '0')) return std::nullopt;
        out[part] = static_cast<unsigned char>(value);
    }
    if (i != s.size()) return std::nullopt;
    return out;
}

// The forms of RFC 4291 section 2.2: eight groups of one to four hex digits,
// one "::" standing for at least one zero group, and a dotted quad in place
// of the last two groups. No zone, no brackets.
std::optional<asio::ip::address_v6::bytes_type> ipv6_text(std::string_view s) {
    // Groups are stored in the order written, and gap remembers where "::" stood; the zeros
    // between are placed only at the end.
    uint16_t groups[8] = {};
    int count = 0;
    int gap = -1;  // the number of groups written before "::"
    size_t i = 0;
    if (s.starts_with("::")) {
        gap = 0;
        i = 2;
    }
    while (i < s.size()) {
        size_t j = i;
        while (j < s.size() && hex_digit(s[j]) >= 0) ++j;
        // A dot after the digits means that the text from i onwards is a dotted quad. It fills two
        // groups, so at most six may precede it, and ipv4_text reads to the end, so nothing can
        // follow it.
        if (j < s.size() && s[j] == '.') {
            auto quad = ipv4_text(s.substr(i));
            if (!quad || count > 6) return std::nullopt;
            groups[count++] = uint16_t((*quad)[0] << 8 | (*quad)[1]);
            groups[count++] = uint16_t((*quad)[2] << 8 | (*quad)[3]);
            break;
        }
        // j == i catches a missing group, as in ":::" or a lone leading colon.
        if (j == i || j - i > 4 || count == 8) return std::nullopt;
        uint16_t value = 0;
        for (; i < j; ++i) value = uint16_t(value << 4 | hex_digit(s[i]));
        groups[count++] = value;
        if (i == s.size()) break;
        // A single colon at the end is refused. "1::" passes, because the second colon is consumed
        // below and the loop then ends.
        if (s[i] != ':' || ++i == s.size()) return std::nullopt;
        if (s[i] == ':') {
            if (gap >= 0) return std::nullopt;
            gap = count;
            ++i;
        }
    }
    // Without "::" all eight groups must be written; with it at most seven, since it stands for at
    // least one.
    if (gap < 0 ? count != 8 : count > 7) return std::nullopt;
    const int head = gap < 0 ? count : gap;
    const int tail = count - head;
    asio::ip::address_v6::bytes_type out{};
    for (int k = 0; k < count; ++k) {
        // For "1::2:3", count is 3, head 1 and tail 2: the first group goes to slot 0, the others
        // to slots 6 and 7, and slots 1 to 5 stay zero.
        const int slot = k < head ? k : 8 - tail + (k - head);
        out[size_t(2 * slot)] = static_cast<unsigned char>(groups[k] >> 8);
        out[size_t(2 * slot + 1)] = static_cast<unsigned char>(groups[k] & 0xff);
    }
    return out;
}

}  // namespace

std::optional<IpAddress> parse_ip_address(std::string_view text) {
    if (auto v4 = ipv4_text(text)) return IpAddress(asio::ip::address_v4(*v4));
    if (auto v6 = ipv6_text(text)) return IpAddress(asio::ip::address_v6(*v6));
    return std::nullopt;
}

bool is_public_ipv4(const IpAddress& ip) {
    if (!ip.is_v4()) return false;
    const auto o = ip.to_v4().to_bytes();
    const unsigned a = o[0], b = o[1], c = o[2];
    // 224 and above takes in multicast, the reserved block and broadcast.
    if (a == 0 || a == 10 || a == 127 || a >= 224) return false;
    if (a == 100 && b >= 64 && b <= 127) return false;
    if (a == 169 && b == 254) return false;
    if (a == 172 && b >= 16 && b <= 31) return false;
    if (a == 192 && (b == 0 || b == 2 || b == 168)) return false;
    if (a == 198 && (b == 18 || b == 19)) return false;
    if (a == 198 && b == 51 && c == 100) return false;
    if (a == 203 && b == 0 && c == 113) return false;
    return true;
}

uint64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A negative count would become a huge number in the cast.
    return secs < 0 ? 0 : uint64_t(secs);
}

Result<Claims> verify_lease(std::string_view token, const LeaseKey& key, std::string_view audience,
                            std::string_view origin, uint64_t now) {
    // Comes before any decoding, which bounds the work done on one token.
    if (token.size() > max_token_bytes) return error(text::token_too_long);
    auto decoded = decode_jwt(token, key, audience, origin, now);
    if (!decoded) return error(text::signature_or_expiry_invalid);
    if (!rights_hold(decoded->header, decoded->claims, audience, origin, now)) return error(text::rights_invalid);
    return std::move(decoded->claims);
}

Result<Claims> verify_lease(std::string_view token, const LeaseKey& key, std::string_view audience,
                            std::string_view origin) {
    return verify_lease(token, key, audience, origin, unix_now());
}

Result<void> check_renewal(const Claims& renewal, const Claims& start, const RenewalSettings& settings,
                           uint64_t now) {
    auto peers_ok = [&] {
        // An empty list passes. A peer must be public IPv4 and must not be the relay itself.
        if (renewal.peers.size() > 12) return false;
        for (const auto& peer : renewal.peers)
            if (!is_public_ipv4(peer) || peer == settings.relay_address) return false;
        return true;
    };
    // The renewal may not outlive the start lease, nor end more than 40 seconds from now.
    // external_ip is compared as text, so another spelling of the same address fails. Claims that
    // read_claims treats as optional arrive empty or 0 when absent; without turnSecret the
    // 64-digit test fails. max_mbps is widened before the multiplication, since 5000 would give
    // 5000000000, too much for 32 bits.
    const bool ok = renewal.user_id == start.user_id && renewal.node_id == start.node_id &&
                    renewal.instance_id == settings.instance_id && renewal.external_ip == settings.external_ip &&
                    renewal.port == settings.port && renewal.exp <= start.exp && renewal.exp <= now + 40 &&
                    renewal.max_bps == uint64_t(settings.max_mbps) * 1000000u && peers_ok() &&
                    is_hex_secret(renewal.turn_secret);
    if (!ok) return error(text::lease_not_authorised);
    return {};
}

Result<void> check_renewal(const Claims& renewal, const Claims& start, const RenewalSettings& settings) {
    return check_renewal(renewal, start, settings, unix_now());
}

}  // namespace brivane::relay
