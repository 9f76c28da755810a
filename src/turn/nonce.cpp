#include "turn/nonce.h"

#include "platform/crypto/crypto.h"

namespace brivane::turn::detail {
namespace {

std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

std::string to_hex(ByteView b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

Bytes big_endian(std::uint64_t v) {
    Bytes b(8);
    for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
    return b;
}

}  // namespace

Result<Nonces> Nonces::create(std::chrono::milliseconds lifetime) {
    Nonces n;
    n.lifetime_ = lifetime;
    if (!crypto::random_bytes(n.key_)) return error("random source unavailable");
    return n;
}

Bytes Nonces::mac(std::uint64_t expiry_ms, const Endpoint& client) const {
    Bytes data = big_endian(expiry_ms);
    auto addr = client.address();
    if (addr.is_v4()) {
        auto b = addr.to_v4().to_bytes();
        data.insert(data.end(), b.begin(), b.end());
    } else {
        auto b = addr.to_v6().to_bytes();
        data.insert(data.end(), b.begin(), b.end());
    }
    auto m = hmac_sha1(key_, data);
    return Bytes(m.begin(), m.begin() + 8);
}

std::string Nonces::make(const Endpoint& client) const {
    const std::uint64_t expiry = now_ms() + static_cast<std::uint64_t>(lifetime_.count());
    return to_hex(big_endian(expiry)) + to_hex(mac(expiry, client));
}

bool Nonces::valid(const std::string& nonce, const Endpoint& client) const {
    if (nonce.size() != 32) return false;
    std::uint64_t expiry = 0;
    Bytes got;
    for (std::size_t i = 0; i < 32; i += 2) {
        const int hi = nibble(nonce[i]), lo = nibble(nonce[i + 1]);
        if (hi < 0 || lo < 0) return false;
        const auto byte = static_cast<std::uint8_t>(hi * 16 + lo);
        if (i < 16)
            expiry = (expiry << 8) | byte;
        else
            got.push_back(byte);
    }
    const auto want = mac(expiry, client);
    if (!crypto::equal_constant_time(want, got)) return false;
    return now_ms() < expiry;
}

}  // namespace brivane::turn::detail
