// A small URL parser for the checks the companion makes on addresses: the
// scheme and host are normalised to lower case, a default port is dropped,
// and hosts that are IP addresses are recognised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brivane {

struct Url {
    std::string scheme;    // lower case, without ':'
    std::string username;
    std::string password;
    std::string host;      // lower case; IPv6 keeps its brackets; empty when none
    bool host_is_ip = false;
    std::optional<uint16_t> port;  // absent when none was written or it was the default
    std::string path;
    std::string query;     // without '?'
    std::string fragment;  // without '#'

    bool has_host() const { return !host.empty(); }
    // scheme://host[:port], or "null" for addresses without a host.
    std::string origin() const;
};

std::optional<Url> parse_url(std::string_view text);

}  // namespace brivane
