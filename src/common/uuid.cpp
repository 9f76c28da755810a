/*
 * Makes random UUIDs and converts between the 16 bytes and their text. parse_uuid picks the form
 * by length and strips any wrapping, leaving the digits to parse_plain; uuid_to_string writes the
 * one canonical form, so parsing and writing again normalises an id.
 */
#include "common/uuid.h"

#include <stdexcept>

#include "platform/crypto/crypto.h"

#include "common/hex.h"

namespace brivane {

std::string new_uuid_v4() {
    Uuid id{};
    // An id that could repeat is worse than none: no fallback source.
    if (!crypto::random_bytes(id)) throw std::runtime_error("random source unavailable");
    // Only the high nibble is replaced, the rest stays random: 0xB7 becomes 0x47.
    id[6] = std::uint8_t((id[6] & 0x0f) | 0x40);  // version 4
    // The top two bits become 10, so this byte lies between 0x80 and 0xBF.
    id[8] = std::uint8_t((id[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return uuid_to_string(id);
}

namespace {
std::optional<Uuid> parse_plain(std::string_view s, bool hyphenated) {
    Uuid id{};
    size_t pos = 0;
    for (int byte = 0; byte < 16; ++byte) {
        // A hyphen is due before these bytes, which gives the 8-4-4-4-12 grouping.
        if (hyphenated && (byte == 4 || byte == 6 || byte == 8 || byte == 10)) {
            if (pos >= s.size() || s[pos] != '-') return std::nullopt;
            ++pos;
        }
        if (pos + 2 > s.size()) return std::nullopt;
        int h = hex_digit(s[pos]), l = hex_digit(s[pos + 1]);
        if (h < 0 || l < 0) return std::nullopt;
        id[byte] = uint8_t(h * 16 + l);
        pos += 2;
    }
    if (pos != s.size()) return std::nullopt;
    return id;
}
}  // namespace

// Any version or variant is accepted, and the "urn:uuid:" prefix must be in lower case.
std::optional<Uuid> parse_uuid(std::string_view s) {
    if (s.size() == 32) return parse_plain(s, false);
    if (s.size() == 36) return parse_plain(s, true);
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') return parse_plain(s.substr(1, 36), true);
    constexpr std::string_view urn = "urn:uuid:";
    if (s.size() == urn.size() + 36 && s.substr(0, urn.size()) == urn)
        return parse_plain(s.substr(urn.size()), true);
    return std::nullopt;
}

std::string uuid_to_string(const Uuid& id) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[id[i] >> 4]);
        out.push_back(digits[id[i] & 15]);
    }
    return out;
}

}  // namespace brivane
