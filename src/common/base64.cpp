#include "common/base64.h"

#include <array>
#include <cstdint>

namespace brivane {
namespace {

constexpr std::string_view std_alpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view in, std::string_view alpha, bool pad) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out.push_back(alpha[(v >> s) & 63]);
    }
    size_t rest = in.size() - i;
    if (rest) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        if (rest == 2) v |= uint32_t(uint8_t(in[i + 1])) << 8;
        out.push_back(alpha[(v >> 18) & 63]);
        out.push_back(alpha[(v >> 12) & 63]);
        if (rest == 2) out.push_back(alpha[(v >> 6) & 63]);
        if (pad) out.append(rest == 1 ? "==" : "=");
    }
    return out;
}

std::optional<std::string> decode(std::string_view in, std::string_view alpha, bool padded) {
    std::array<int, 256> map;
    map.fill(-1);
    for (size_t i = 0; i < alpha.size(); ++i) map[uint8_t(alpha[i])] = int(i);
    if (padded) {
        if (in.size() % 4) return std::nullopt;
        size_t pads = 0;
        while (pads < 2 && pads < in.size() && in[in.size() - 1 - pads] == '=') ++pads;
        in.remove_suffix(pads);
    }
    if (in.size() % 4 == 1) return std::nullopt;
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        int v = map[uint8_t(c)];
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xFF));
        }
    }
    // Leftover bits must be zero, so that each text has one meaning.
    if (bits && (acc & ((1u << bits) - 1))) return std::nullopt;
    return out;
}

}  // namespace

std::string base64_encode(std::string_view b) { return encode(b, std_alpha, true); }
std::string base64url_encode(std::string_view b) { return encode(b, url_alpha, false); }
std::optional<std::string> base64_decode(std::string_view t) { return decode(t, std_alpha, true); }
std::optional<std::string> base64url_decode(std::string_view t) { return decode(t, url_alpha, false); }

}  // namespace brivane
