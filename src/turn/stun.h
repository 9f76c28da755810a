// STUN message format (RFC 8489) with the TURN attributes (RFC 8656), and
// TURN ChannelData framing. Pure functions over bytes; no I/O.
#pragma once

#include <array>
#include <asio/ip/udp.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "turn/errors.h"

namespace brivane::turn {

using Endpoint = asio::ip::udp::endpoint;
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
// The long-term credential key: MD5(username ":" realm ":" password).
using Key = std::array<std::uint8_t, 16>;
using TransactionId = std::array<std::uint8_t, 12>;

inline constexpr std::uint32_t magic_cookie = 0x2112A442;
inline constexpr std::size_t header_size = 20;

enum class Method : std::uint16_t {
    binding = 0x001,
    allocate = 0x003,
    refresh = 0x004,
    send = 0x006,
    data = 0x007,
    create_permission = 0x008,
    channel_bind = 0x009,
};

enum class Class : std::uint8_t { request = 0, indication = 1, success = 2, error = 3 };

namespace attr {
inline constexpr std::uint16_t mapped_address = 0x0001;
inline constexpr std::uint16_t username = 0x0006;
inline constexpr std::uint16_t message_integrity = 0x0008;
inline constexpr std::uint16_t error_code = 0x0009;
inline constexpr std::uint16_t unknown_attributes = 0x000A;
inline constexpr std::uint16_t channel_number = 0x000C;
inline constexpr std::uint16_t lifetime = 0x000D;
inline constexpr std::uint16_t xor_peer_address = 0x0012;
inline constexpr std::uint16_t data = 0x0013;
inline constexpr std::uint16_t realm = 0x0014;
inline constexpr std::uint16_t nonce = 0x0015;
inline constexpr std::uint16_t xor_relayed_address = 0x0016;
inline constexpr std::uint16_t requested_address_family = 0x0017;
inline constexpr std::uint16_t even_port = 0x0018;
inline constexpr std::uint16_t requested_transport = 0x0019;
inline constexpr std::uint16_t dont_fragment = 0x001A;
inline constexpr std::uint16_t message_integrity_sha256 = 0x001C;
inline constexpr std::uint16_t password_algorithm = 0x001D;
inline constexpr std::uint16_t userhash = 0x001E;
inline constexpr std::uint16_t xor_mapped_address = 0x0020;
inline constexpr std::uint16_t reservation_token = 0x0022;
inline constexpr std::uint16_t priority = 0x0024;
inline constexpr std::uint16_t use_candidate = 0x0025;
inline constexpr std::uint16_t additional_address_family = 0x8000;
inline constexpr std::uint16_t address_error_code = 0x8001;
inline constexpr std::uint16_t password_algorithms = 0x8002;
inline constexpr std::uint16_t alternate_domain = 0x8003;
inline constexpr std::uint16_t icmp = 0x8004;
inline constexpr std::uint16_t software = 0x8022;
inline constexpr std::uint16_t alternate_server = 0x8023;
inline constexpr std::uint16_t fingerprint = 0x8028;
inline constexpr std::uint16_t ice_controlled = 0x8029;
inline constexpr std::uint16_t ice_controlling = 0x802A;

// Types 0x0000-0x7FFF must be understood by the receiver.
inline constexpr bool comprehension_required(std::uint16_t type) { return type < 0x8000; }
}  // namespace attr

struct Attribute {
    std::uint16_t type = 0;
    Bytes value;
    // Position of the attribute header in the decoded bytes (0 when built).
    std::size_t offset = 0;
};

struct ErrorValue {
    std::uint16_t code = 0;
    std::string reason;
};

// One STUN message. Attributes keep their order.
struct Message {
    Method method = Method::binding;
    Class cls = Class::request;
    TransactionId transaction_id{};
    std::vector<Attribute> attributes;

    // A message with a fresh random transaction id.
    static Message make(Method method, Class cls);
    // For the server's own indications (Data): an id from a fast generator
    // seeded from the system's random source. Nothing answers an indication,
    // so its id needs no cryptographic strength, and one is made per packet.
    static Message make_indication(Method method);
    // A response (success or error) to a request: same method and id.
    static Message response_to(const Message& request, Class cls);

    const Attribute* find(std::uint16_t type) const;
    bool has(std::uint16_t type) const { return find(type) != nullptr; }

    void add(std::uint16_t type, ByteView value);
    void add_string(std::uint16_t type, std::string_view text);
    void add_u32(std::uint16_t type, std::uint32_t value);
    // XOR-MAPPED-ADDRESS, XOR-PEER-ADDRESS, XOR-RELAYED-ADDRESS.
    void add_xor_address(std::uint16_t type, const Endpoint& ep);
    void add_error(std::uint16_t code, std::string_view reason);

    std::optional<std::string> get_string(std::uint16_t type) const;
    std::optional<std::uint32_t> get_u32(std::uint16_t type) const;
    // The first attribute of that type as an address; none if absent or malformed.
    std::optional<Endpoint> get_xor_address(std::uint16_t type) const;
    // Every attribute of that type as an address (CreatePermission may carry several).
    Result<std::vector<Endpoint>> get_xor_addresses(std::uint16_t type) const;
    std::optional<ErrorValue> get_error() const;
};

// An XOR-...-ADDRESS attribute's value; none when malformed.
std::optional<Endpoint> parse_xor_address(ByteView value, const TransactionId& tid);

// The transaction id make_indication gives.
TransactionId indication_id();

// Decodes one STUN message. Checks the header, the magic cookie, the length,
// attribute lengths and padding. Attributes after MESSAGE-INTEGRITY other than
// FINGERPRINT are dropped; anything after FINGERPRINT is refused.
Result<Message> decode(ByteView bytes);

// Encodes a message. With a key, MESSAGE-INTEGRITY (HMAC-SHA1) is appended;
// with fingerprint, FINGERPRINT last. Existing MI/FINGERPRINT attributes in
// msg.attributes are written as they are, so callers leave them out.
Bytes encode(const Message& msg, const Key* key = nullptr, bool fingerprint = false);
// The same with any HMAC key (a short-term password's bytes, for instance).
Bytes encode(const Message& msg, ByteView key, bool fingerprint);

// Checks the MESSAGE-INTEGRITY of a message decoded from bytes. The key is
// the long-term Key, or a short-term password's bytes.
bool check_integrity(ByteView bytes, const Message& decoded, ByteView key);
// Checks the FINGERPRINT of a message decoded from bytes; false if absent.
bool check_fingerprint(ByteView bytes, const Message& decoded);

// True when the first bytes look like a STUN message (RFC 7983 demultiplexing).
bool looks_like_stun(ByteView bytes);

// Long-term credential key of RFC 8489: MD5(username ":" realm ":" password).
Key long_term_key(std::string_view username, std::string_view realm, std::string_view password);
// HMAC-SHA1, as used by MESSAGE-INTEGRITY and by time-limited TURN passwords.
std::array<std::uint8_t, 20> hmac_sha1(ByteView key, ByteView data);
// CRC-32 (ISO-HDLC) as FINGERPRINT uses it, before the xor with 0x5354554e.
std::uint32_t crc32(ByteView data);

// ChannelData framing. Channel numbers are 0x4000 to 0x7FFF: the current
// range ends at 0x4FFF, but clients of the older range (coturn's among them)
// still pick numbers above it, and on the TURN port nothing else starts with
// those bytes.
struct ChannelData {
    std::uint16_t channel = 0;
    ByteView data;  // points into the decoded bytes
};
inline constexpr bool valid_channel(std::uint16_t n) { return n >= 0x4000 && n <= 0x7FFF; }
bool looks_like_channel_data(ByteView bytes);
Result<ChannelData> decode_channel_data(ByteView bytes);
// Without padding (UDP does not need it).
Bytes encode_channel_data(std::uint16_t channel, ByteView data);

}  // namespace brivane::turn
