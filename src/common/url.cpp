/*
 * Turns an address text into the normalised parts of a Url, or refuses it whole with nullopt.
 * parse_url trims the text, reads the scheme, then either keeps the remainder as a bare path or
 * cuts out user details, host and port; one shared lambda cuts off fragment and query in both
 * cases. A host without brackets is percent-decoded, checked for forbidden characters and, when
 * its last label is a number, rewritten as dotted IPv4, so that different spellings of one IPv4
 * address give the same host and origin.
 */
#include "common/url.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "common/hex.h"

namespace brivane {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// A written port equal to this one is dropped by parse_url; schemes without an entry keep whatever
// port is written.
std::optional<uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// Decodes once and never fails: a '%' without two hex digits after it is copied as it stands, and
// parse_url then refuses the host because '%' is forbidden there. "%2541" becomes "%41" and is
// refused for the same reason.
std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int h = hex_digit(s[i + 1]), l = hex_digit(s[i + 2]);
            if (h >= 0 && l >= 0) {
                out.push_back(char(h * 16 + l));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// One IPv4 part as the URL standard reads it: decimal, 0x hex or 0 octal.
std::optional<uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int base = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    if (part.empty()) return 0;
    uint64_t v = 0;
    for (char c : part) {
        int d = hex_digit(c);
        if (d < 0 || d >= base) return std::nullopt;
        v = v * uint64_t(base) + uint64_t(d);
        // Checked after each digit, so v stays within 32 bits between rounds and the 64-bit
        // product cannot wrap.
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return v;
}

// Returns at least one part, even for empty text, so callers may use back() unchecked.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        parts.push_back(s.substr(start, p == std::string_view::npos ? p : p - start));
        if (p == std::string_view::npos) break;
        start = p + 1;
    }
    return parts;
}

// Decides whether parse_url must read the host as IPv4. One trailing dot is ignored and only the
// last label counts: "a.7" qualifies, and parse_ipv4 then refuses it rather than leave it a name.
bool ends_in_number(std::string_view host) {
    auto labels = split(host, '.');
    if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
    std::string_view last = labels.back();
    if (last.empty()) return false;
    if (std::all_of(last.begin(), last.end(), is_digit)) return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        return std::all_of(last.begin() + 2, last.end(), [](char c) { return hex_digit(c) >= 0; });
    }
    return false;
}

// Parses a host that ends in a number as IPv4 and writes its dotted form.
std::optional<std::string> parse_ipv4(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<uint64_t> nums;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return std::nullopt;
        nums.push_back(*n);
    }
    for (size_t i = 0; i + 1 < nums.size(); ++i)
        if (nums[i] > 255) return std::nullopt;
    // The last part fills all the bytes the earlier ones leave: four parts allow it 8 bits, two
    // allow 24 and one 32. "127.1" therefore gives 127 << 24 plus 1, written 127.0.0.1.
    uint64_t limit = 1ull << (8 * (5 - nums.size()));
    if (nums.back() >= limit) return std::nullopt;
    uint64_t addr = nums.back();
    for (size_t i = 0; i + 1 < nums.size(); ++i) addr += nums[i] << (8 * (3 - i));
    return std::to_string((addr >> 24) & 255) + "." + std::to_string((addr >> 16) & 255) + "." +
           std::to_string((addr >> 8) & 255) + "." + std::to_string(addr & 255);
}

bool valid_ipv6(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!(hex_digit(c) >= 0 || c == ':' || c == '.')) return false;
    return s.find(':') != std::string_view::npos;
}

// Looked up after percent decoding, so an escaped separator as in "a%2Fb" is refused instead of
// becoming part of the host.
constexpr const char* forbidden_host_chars = " \t\n\r#%/:<>?@[\\]^|";

}  // namespace

std::string Url::origin() const {
    if (host.empty()) return "null";
    std::string o = scheme + "://" + host;
    if (port) o += ":" + std::to_string(*port);
    return o;
}

std::optional<Url> parse_url(std::string_view text) {
    // Leading and trailing spaces and control characters are ignored.
    while (!text.empty() && (unsigned char)text.front() <= 0x20) text.remove_prefix(1);
    while (!text.empty() && (unsigned char)text.back() <= 0x20) text.remove_suffix(1);
    // Tabs and line breaks are dropped wherever they stand, even inside the scheme or host. The
    // views below point into this string, while Url receives copies.
    std::string cleaned;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    std::string_view s = cleaned;

    Url url;
    size_t colon = s.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(s[0])) return std::nullopt;
    for (size_t i = 0; i < colon; ++i) {
        char c = s[i];
        if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
        url.scheme.push_back(lower(c));
    }
    s.remove_prefix(colon + 1);

    // The fragment is cut first, since a '?' after '#' belongs to it: "/a#b?c" gives path "/a",
    // fragment "b?c" and no query.
    auto take_tail = [&](std::string_view rest) {
        size_t hash = rest.find('#');
        if (hash != std::string_view::npos) {
            url.fragment = std::string(rest.substr(hash + 1));
            rest = rest.substr(0, hash);
        }
        size_t q = rest.find('?');
        if (q != std::string_view::npos) {
            url.query = std::string(rest.substr(q + 1));
            rest = rest.substr(0, q);
        }
        return rest;
    };

    bool special = is_special(url.scheme);
    bool has_authority = special || (s.size() >= 2 && s[0] == '/' && s[1] == '/');
    if (!has_authority) {
        url.path = std::string(take_tail(s));
        return url;
    }
    // In special schemes a backslash ends the host just as a slash does.
    auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
    while (!s.empty() && is_slash(s.front())) s.remove_prefix(1);

    size_t end = 0;
    while (end < s.size() && !is_slash(s[end]) && s[end] != '?' && s[end] != '#') ++end;
    std::string_view authority = s.substr(0, end);
    std::string_view rest = s.substr(end);

    // The last '@' ends the user details, so "a@b@c" has user name "a@b" and host "c".
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view info = authority.substr(0, at);
        size_t c = info.find(':');
        url.username = std::string(info.substr(0, c));
        if (c != std::string_view::npos) url.password = std::string(info.substr(c + 1));
        authority = authority.substr(at + 1);
    }

    std::string_view host_text = authority;
    std::string_view port_text;
    bool has_port = false;
    // The colons inside an IPv6 host must not be taken for the port separator: "[::1]:8080" splits
    // after the bracket.
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host_text = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port_text = after.substr(1);
            has_port = true;
        }
    } else {
        size_t c = authority.rfind(':');
        if (c != std::string_view::npos) {
            host_text = authority.substr(0, c);
            port_text = authority.substr(c + 1);
            has_port = true;
        }
    }

    // A colon with nothing after it counts as no port.
    if (has_port && !port_text.empty()) {
        if (!std::all_of(port_text.begin(), port_text.end(), is_digit)) return std::nullopt;
        unsigned long value = 0;
        for (char c : port_text) {
            value = value * 10 + unsigned(c - '0');
            if (value > 65535) return std::nullopt;
        }
        auto def = default_port(url.scheme);
        if (!def || *def != value) url.port = uint16_t(value);
    }

    if (!host_text.empty() && host_text.front() == '[') {
        // A leading '[' reaches this point only when its closing bracket was found above, so both
        // ends can be cut off.
        std::string inner(host_text.substr(1, host_text.size() - 2));
        if (!valid_ipv6(inner)) return std::nullopt;
        url.host = "[";
        for (char c : inner) url.host.push_back(lower(c));
        url.host += "]";
        url.host_is_ip = true;
    } else {
        auto decoded = percent_decode(host_text);
        std::string host;
        for (char c : *decoded) {
            if ((unsigned char)c >= 0x80) return std::nullopt;  // not punycoded
            if ((unsigned char)c < 0x20 || c == 0x7f || std::strchr(forbidden_host_chars, c))
                return std::nullopt;
            host.push_back(lower(c));
        }
        if (host.empty() && special && url.scheme != "file") return std::nullopt;
        if (!host.empty() && ends_in_number(host)) {
            auto ip = parse_ipv4(host);
            if (!ip) return std::nullopt;
            host = *ip;
            url.host_is_ip = true;
        }
        url.host = std::move(host);
    }

    rest = take_tail(rest);
    url.path = rest.empty() && special ? "/" : std::string(rest);
    return url;
}

}  // namespace brivane
