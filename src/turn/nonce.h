// Nonces that carry their own expiry and a MAC over it and the client's
// address, so that the server keeps no table of them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "common/result.h"
#include "turn/stun.h"

namespace brivane::turn::detail {

class Nonces {
public:
    // Draws the MAC key from the system's random source.
    static Result<Nonces> create(std::chrono::milliseconds lifetime);

    std::string make(const Endpoint& client) const;
    bool valid(const std::string& nonce, const Endpoint& client) const;

private:
    Nonces() = default;
    Bytes mac(std::uint64_t expiry_ms, const Endpoint& client) const;

    std::array<std::uint8_t, 32> key_{};
    std::chrono::milliseconds lifetime_{};
};

}  // namespace brivane::turn::detail
