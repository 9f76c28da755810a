/*
 * Turns STUN messages and TURN ChannelData frames into bytes and back, and computes the checks
 * that protect them. Received bytes go through decode, which validates the framing and records
 * where each kept attribute began. check_integrity and check_fingerprint then need that decoded
 * message together with the very same bytes, because they find the covered prefix by those
 * offsets. Outgoing messages are built with the make and add functions and serialized by
 * encode_with, which appends the integrity code before the fingerprint so that the fingerprint
 * covers it too. The only state kept between calls is one random generator per thread.
 */
#include "turn/stun.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "platform/crypto/crypto.h"

namespace brivane::turn {
namespace {

constexpr std::uint32_t fingerprint_xor = 0x5354554e;
constexpr std::size_t integrity_size = 20;

void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v >> 16));
    put16(out, static_cast<std::uint16_t>(v));
}
void set16(Bytes& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
}
// Reads big-endian without a bounds check, so callers test the size first.
std::uint16_t get16(ByteView b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
std::uint32_t get32(ByteView b, std::size_t at) {
    return (std::uint32_t{get16(b, at)} << 16) | get16(b, at + 2);
}
// Rounds up to a multiple of four: 5 becomes 8, while 8 stays 8.
std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// The two class bits sit between the method bits, at positions 4 and 8, so the method is split
// into three groups around them. Allocate (0x003) with class error (3) gives 0x003 | 0x010 | 0x100
// = 0x113. decode undoes exactly this split, so the two must change together.
std::uint16_t message_type(Method m, Class c) {
    auto mv = static_cast<std::uint16_t>(m);
    auto cv = static_cast<std::uint16_t>(c);
    return static_cast<std::uint16_t>((mv & 0x000F) | ((mv & 0x0070) << 1) | ((mv & 0x0F80) << 2) |
                                      ((cv & 1) << 4) | ((cv & 2) << 7));
}

void write_attribute(Bytes& out, std::uint16_t type, ByteView value) {
    put16(out, type);
    // The length field holds the unpadded size; the reader works out the padding itself.
    put16(out, static_cast<std::uint16_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    // Padding the whole buffer equals padding the value, because the 20-byte header and every
    // earlier attribute already end on a multiple of four.
    out.resize(padded(out.size()), 0);
}

// The message bytes up to `end`, with the header length rewritten to
// `length`, as MESSAGE-INTEGRITY and FINGERPRINT are computed over.
Bytes prefix_with_length(ByteView bytes, std::size_t end, std::size_t length) {
    Bytes copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
    set16(copy, 2, static_cast<std::uint16_t>(length));
    return copy;
}

Bytes encode_with(const Message& msg, const ByteView* key, bool fingerprint);

// Built at compile time: entry i is the effect of shifting byte i through the reflected
// polynomial, one bit per round. It lets crc32 handle a byte per lookup.
constexpr std::array<std::uint32_t, 256> crc_table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}();

}  // namespace

// The length must match the family exactly, 8 bytes for IPv4 and 20 for IPv6; the first byte is
// ignored. The port is masked with the upper half of the cookie, so port 3478 (0x0D96) travels as
// 0x2C84.
std::optional<Endpoint> parse_xor_address(ByteView v, const TransactionId& tid) {
    if (v.size() < 4) return std::nullopt;
    std::uint8_t family = v[1];
    auto port = static_cast<std::uint16_t>(get16(v, 2) ^ (magic_cookie >> 16));
    if (family == 0x01 && v.size() == 8) {
        std::uint32_t a = get32(v, 4) ^ magic_cookie;
        return Endpoint(asio::ip::address_v4(a), port);
    }
    if (family == 0x02 && v.size() == 20) {
        asio::ip::address_v6::bytes_type a{};
        std::uint8_t mask[16];
        // The IPv6 mask is the cookie in network byte order followed by the transaction id. A
        // wrong id therefore yields a wrong address rather than an error, while IPv4 does not
        // depend on the id.
        for (int i = 0; i < 4; ++i) mask[i] = static_cast<std::uint8_t>(magic_cookie >> (24 - 8 * i));
        std::memcpy(mask + 4, tid.data(), tid.size());
        for (std::size_t i = 0; i < 16; ++i) a[i] = v[4 + i] ^ mask[i];
        return Endpoint(asio::ip::address_v6(a), port);
    }
    return std::nullopt;
}

Message Message::make(Method method, Class cls) {
    Message m;
    m.method = method;
    m.cls = cls;
    if (!crypto::random_bytes(m.transaction_id)) {
        // A transaction id only has to be unpredictable enough to match
        // responses; fall back on the clock rather than fail.
        auto t = std::chrono::steady_clock::now().time_since_epoch().count();
        // The smaller of the two sizes keeps the copy inside the 12-byte id, whatever the width of
        // the clock's count.
        std::memcpy(m.transaction_id.data(), &t, std::min(sizeof t, m.transaction_id.size()));
    }
    return m;
}

TransactionId indication_id() {
    // One generator per thread needs no lock, and the seeding runs only on a thread's first call.
    thread_local std::mt19937_64 generator = [] {
        std::array<std::uint64_t, 4> seed{};
        if (!crypto::random_bytes({reinterpret_cast<std::uint8_t*>(seed.data()), sizeof seed}))
            seed[0] = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        std::seed_seq seq(seed.begin(), seed.end());
        return std::mt19937_64(seq);
    }();
    TransactionId id{};
    const std::uint64_t a = generator(), b = generator();
    std::memcpy(id.data(), &a, 8);
    // Two 8-byte draws give 16 bytes; the second supplies just the last 4 of the 12.
    std::memcpy(id.data() + 8, &b, id.size() - 8);
    return id;
}

Message Message::make_indication(Method method) {
    Message m;
    m.method = method;
    m.cls = Class::indication;
    m.transaction_id = indication_id();
    return m;
}

Message Message::response_to(const Message& request, Class cls) {
    Message m;
    m.method = request.method;
    m.cls = cls;
    m.transaction_id = request.transaction_id;
    return m;
}

// Returns the first match when a type is repeated. The pointer refers into attributes, so a later
// add may invalidate it.
const Attribute* Message::find(std::uint16_t type) const {
    for (const auto& a : attributes)
        if (a.type == type) return &a;
    return nullptr;
}

void Message::add(std::uint16_t type, ByteView value) {
    // Offset 0 marks an attribute that was built, not decoded; check_integrity and
    // check_fingerprint return false for such an offset.
    attributes.push_back(Attribute{type, Bytes(value.begin(), value.end()), 0});
}

void Message::add_string(std::uint16_t type, std::string_view text) {
    add(type, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void Message::add_u32(std::uint16_t type, std::uint32_t value) {
    Bytes v;
    put32(v, value);
    add(type, v);
}

// The transaction id must be final before this call, since an IPv6 address is masked with it here
// and the receiver unmasks with the id in the header. An IPv4-mapped IPv6 address is written as
// IPv6.
void Message::add_xor_address(std::uint16_t type, const Endpoint& ep) {
    Bytes v;
    auto addr = ep.address();
    v.push_back(0);
    v.push_back(addr.is_v4() ? 0x01 : 0x02);
    put16(v, static_cast<std::uint16_t>(ep.port() ^ (magic_cookie >> 16)));
    if (addr.is_v4()) {
        put32(v, addr.to_v4().to_uint() ^ magic_cookie);
    } else {
        auto b = addr.to_v6().to_bytes();
        for (std::size_t i = 0; i < 16; ++i) {
            std::uint8_t mask = i < 4 ? static_cast<std::uint8_t>(magic_cookie >> (24 - 8 * i))
                                      : transaction_id[i - 4];
            v.push_back(b[i] ^ mask);
        }
    }
    add(type, v);
}

void Message::add_error(std::uint16_t code, std::string_view reason) {
    // The code is split into hundreds and remainder after two zero bytes: 438 becomes 4 and 38.
    Bytes v{0, 0, static_cast<std::uint8_t>(code / 100), static_cast<std::uint8_t>(code % 100)};
    // The reason phrase is limited to 763 bytes; cut at a character boundary.
    std::size_t n = std::min<std::size_t>(reason.size(), 763);
    while (n < reason.size() && n > 0 && (static_cast<unsigned char>(reason[n]) & 0xC0) == 0x80) --n;
    // If a three-byte character starts at index 762, the loop steps n back from 763 to 762 and the
    // whole character is left out.
    v.insert(v.end(), reason.begin(), reason.begin() + static_cast<std::ptrdiff_t>(n));
    add(attr::error_code, v);
}

std::optional<std::string> Message::get_string(std::uint16_t type) const {
    const Attribute* a = find(type);
    if (!a) return std::nullopt;
    return std::string(a->value.begin(), a->value.end());
}

// A value of any size other than four bytes reads as absent.
std::optional<std::uint32_t> Message::get_u32(std::uint16_t type) const {
    const Attribute* a = find(type);
    if (!a || a->value.size() != 4) return std::nullopt;
    return get32(a->value, 0);
}

std::optional<Endpoint> Message::get_xor_address(std::uint16_t type) const {
    const Attribute* a = find(type);
    if (!a) return std::nullopt;
    return parse_xor_address(a->value, transaction_id);
}

// No matching attribute gives an empty list, not an error, but a single malformed one fails the
// whole call, so a caller never acts on part of a list.
Result<std::vector<Endpoint>> Message::get_xor_addresses(std::uint16_t type) const {
    std::vector<Endpoint> out;
    for (const auto& a : attributes) {
        if (a.type != type) continue;
        auto ep = parse_xor_address(a.value, transaction_id);
        if (!ep) return error(std::string(errors::bad_attribute));
        out.push_back(*ep);
    }
    return out;
}

std::optional<ErrorValue> Message::get_error() const {
    const Attribute* a = find(attr::error_code);
    if (!a || a->value.size() < 4) return std::nullopt;
    int cls = a->value[2] & 0x07;
    int number = a->value[3];
    // Only codes 300 to 699 are accepted. The mask above drops the upper five bits of the class
    // byte before this test.
    if (cls < 3 || cls > 6 || number > 99) return std::nullopt;
    return ErrorValue{static_cast<std::uint16_t>(cls * 100 + number),
                      std::string(a->value.begin() + 4, a->value.end())};
}

bool looks_like_stun(ByteView bytes) {
    // The size test comes first because the later reads need it. This is narrower than decode,
    // which only requires the top two bits of the type to be clear, and it does not look at the
    // length field.
    return bytes.size() >= header_size && bytes[0] <= 3 && get32(bytes, 4) == magic_cookie;
}

Result<Message> decode(ByteView bytes) {
    if (bytes.size() < header_size) return error(std::string(errors::truncated));
    std::uint16_t type = get16(bytes, 0);
    if ((type & 0xC000) != 0 || get32(bytes, 4) != magic_cookie) return error(std::string(errors::not_stun));
    std::size_t length = get16(bytes, 2);
    // The message must fill the input exactly, so trailing bytes are refused as well as missing
    // ones.
    if (length % 4 != 0 || header_size + length != bytes.size()) return error(std::string(errors::bad_length));

    Message m;
    // Reverses message_type: 0x113 gives method 0x003 and class 3. A method number outside the
    // enum is kept as it is, not refused.
    m.method = static_cast<Method>((type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2));
    m.cls = static_cast<Class>(((type >> 4) & 1) | ((type >> 7) & 2));
    std::copy_n(bytes.begin() + 8, 12, m.transaction_id.begin());

    bool seen_integrity = false;
    bool seen_fingerprint = false;
    std::size_t at = header_size;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) return error(std::string(errors::bad_attribute));
        std::uint16_t atype = get16(bytes, at);
        std::size_t alen = get16(bytes, at + 2);
        // The padding must be present too, even after the last attribute. The subtraction cannot
        // wrap, as the check above ensured four bytes remain.
        if (bytes.size() - at - 4 < padded(alen)) return error(std::string(errors::bad_attribute));
        if (seen_fingerprint) return error(std::string(errors::after_fingerprint));
        ByteView value = bytes.subspan(at + 4, alen);
        // Fixing the size here lets check_integrity read a full 20-byte code. Attributes that are
        // dropped below still pass through these checks.
        if (atype == attr::message_integrity && alen != integrity_size) return error(std::string(errors::bad_attribute));
        if (atype == attr::fingerprint && alen != 4) return error(std::string(errors::bad_attribute));
        // Only FINGERPRINT counts after MESSAGE-INTEGRITY.
        if (!seen_integrity || atype == attr::fingerprint)
            m.attributes.push_back(Attribute{atype, Bytes(value.begin(), value.end()), at});
        if (atype == attr::message_integrity) seen_integrity = true;
        if (atype == attr::fingerprint) seen_fingerprint = true;
        at += 4 + padded(alen);
    }
    return m;
}

Bytes encode(const Message& msg, const Key* key, bool fingerprint) {
    if (key) return encode(msg, ByteView(*key), fingerprint);
    return encode_with(msg, nullptr, fingerprint);
}

// Taking the parameter's address is fine, as encode_with uses it only during the call. An empty
// key still produces MESSAGE-INTEGRITY; only a null pointer leaves it out.
Bytes encode(const Message& msg, ByteView key, bool fingerprint) { return encode_with(msg, &key, fingerprint); }

namespace {
Bytes encode_with(const Message& msg, const ByteView* key, bool fingerprint) {
    Bytes out;
    out.reserve(128);
    put16(out, message_type(msg.method, msg.cls));
    put16(out, 0);
    put32(out, magic_cookie);
    out.insert(out.end(), msg.transaction_id.begin(), msg.transaction_id.end());
    for (const auto& a : msg.attributes) write_attribute(out, a.type, a.value);
    if (key) {
        // The HMAC covers a header length that already counts the 24 bytes of MESSAGE-INTEGRITY,
        // though the attribute itself is not yet written. With one 4-byte attribute the buffer
        // holds 28 bytes, so the length becomes 8 + 24 = 32.
        set16(out, 2, static_cast<std::uint16_t>(out.size() - header_size + 4 + integrity_size));
        auto mac = hmac_sha1(*key, out);
        write_attribute(out, attr::message_integrity, mac);
    }
    if (fingerprint) {
        // The same order applies here: the length counts the 8 bytes of FINGERPRINT before the CRC
        // is taken. Continuing the example, 52 bytes give 32 + 8 = 40.
        set16(out, 2, static_cast<std::uint16_t>(out.size() - header_size + 8));
        Bytes v;
        put32(v, crc32(out) ^ fingerprint_xor);
        write_attribute(out, attr::fingerprint, v);
    }
    // Sets the length when neither trailer was requested; otherwise it writes the same value
    // again.
    set16(out, 2, static_cast<std::uint16_t>(out.size() - header_size));
    return out;
}
}  // namespace

bool check_integrity(ByteView bytes, const Message& decoded, ByteView key) {
    const Attribute* mi = decoded.find(attr::message_integrity);
    if (!mi || mi->offset < header_size || mi->offset + 4 + integrity_size > bytes.size()) return false;
    // A FINGERPRINT after the code has raised the header length since the HMAC was taken, so it is
    // set back. For a code at offset 28, a received length of 40 becomes 32.
    Bytes covered = prefix_with_length(bytes, mi->offset, mi->offset - header_size + 4 + integrity_size);
    auto mac = hmac_sha1(key, covered);
    // Constant time, so a forger learns nothing from response timing.
    return crypto::equal_constant_time(mac, bytes.subspan(mi->offset + 4, integrity_size));
}

bool check_fingerprint(ByteView bytes, const Message& decoded) {
    const Attribute* fp = decoded.find(attr::fingerprint);
    if (!fp || fp->offset < header_size || fp->offset + 8 > bytes.size()) return false;
    // The CRC covers everything before FINGERPRINT, with a length that includes it: offset 52
    // gives 40.
    Bytes covered = prefix_with_length(bytes, fp->offset, fp->offset - header_size + 8);
    return (crc32(covered) ^ fingerprint_xor) == get32(bytes, fp->offset + 4);
}

// The three parts are hashed exactly as given, with no normalization, so both sides must use
// identical bytes.
Key long_term_key(std::string_view username, std::string_view realm, std::string_view password) {
    std::string text;
    text.reserve(username.size() + realm.size() + password.size() + 2);
    text.append(username).append(":").append(realm).append(":").append(password);
    return crypto::md5(crypto::bytes_of(text));
}

std::array<std::uint8_t, 20> hmac_sha1(ByteView key, ByteView data) { return crypto::hmac_sha1(key, data); }

// Starts from all ones and inverts at the end; empty input gives 0.
std::uint32_t crc32(ByteView data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : data) c = crc_table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

bool looks_like_channel_data(ByteView bytes) {
    // The first byte alone decides the channel range 0x4000 to 0x7FFF, and it cannot overlap
    // looks_like_stun, which needs a first byte of at most 3.
    return bytes.size() >= 4 && bytes[0] >= 0x40 && bytes[0] <= 0x7F;
}

Result<ChannelData> decode_channel_data(ByteView bytes) {
    if (bytes.size() < 4) return error(std::string(errors::truncated));
    std::uint16_t channel = get16(bytes, 0);
    if (!valid_channel(channel)) return error(std::string(errors::not_channel_data));
    std::size_t length = get16(bytes, 2);
    std::size_t room = bytes.size() - 4;
    // UDP needs no padding, but a sender may still add up to three bytes.
    if (length > room || room - length > 3) return error(std::string(errors::bad_length));
    return ChannelData{channel, bytes.subspan(4, length)};
}

// The channel number is written as given. Channel 0x4001 with three data bytes gives 40 01 00 03
// and the data, 7 bytes in all.
Bytes encode_channel_data(std::uint16_t channel, ByteView data) {
    Bytes out;
    out.reserve(4 + data.size());
    put16(out, channel);
    put16(out, static_cast<std::uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace brivane::turn
