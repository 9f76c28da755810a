// The golden pictures: 8-bit RGBA PNG files, one IDAT, no row filters, as
// written here and read back here.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace brivane::fixture {

namespace png_detail {
// Most significant byte first, as PNG stores its numbers: 480 becomes 00 00 01 E0.
inline void put32(std::string& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(char((v >> s) & 0xFF));
}
// The caller must have checked that four bytes exist at this position. The cast to uint8_t keeps a
// byte above 0x7F from being sign-extended over the bytes already read.
inline uint32_t get32(const std::string& in, std::size_t at) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | uint8_t(in[at + std::size_t(k)]);
    return v;
}
// The type must have four letters. The checksum covers type and data but not the length in front
// of them.
inline void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}
inline const std::string signature = "\x89PNG\r\n\x1a\n";
}  // namespace png_detail

inline bool write_png(const std::filesystem::path& path, const std::vector<uint8_t>& rgba, uint32_t width,
                      uint32_t height) {
    using namespace png_detail;
    std::string raw;
    for (uint32_t y = 0; y < height; ++y) {
        // Each row starts with its filter type, 0 for none, so a 480x320 picture takes 320 * (1 +
        // 1920) = 614720 bytes before packing.
        raw.push_back('\0');
        raw.append(reinterpret_cast<const char*>(rgba.data()) + std::size_t(y) * width * 4, std::size_t(width) * 4);
    }
    // An upper bound for the buffer; compress2 replaces it with the size really used, to which the
    // string is then cut.
    uLongf packed_size = compressBound(uLong(raw.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                  uLong(raw.size()), 9) != Z_OK)
        return false;
    packed.resize(packed_size);
    std::string header;
    put32(header, width);
    put32(header, height);
    // The explicit length is needed because the literal contains zero bytes. It says 8 bits per
    // channel and colour type 6, RGBA.
    header += std::string("\x08\x06\x00\x00\x00", 5);
    std::string out = signature;
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", "");
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(out.data(), std::streamsize(out.size()));
    return bool(f);
}

// The pixels of a picture written by write_png; nothing for anything else.
inline std::optional<std::vector<uint8_t>> read_png(const std::filesystem::path& path, uint32_t width,
                                                    uint32_t height) {
    using namespace png_detail;
    std::ifstream f(path, std::ios::binary);
    std::string in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13, checksum 4.
    // Width is therefore at 16, height at 20 and the five format bytes at 24.
    if (in.size() < 8 + 25 || in.compare(0, 8, signature) != 0) return std::nullopt;
    if (get32(in, 16) != width || get32(in, 20) != height || in.compare(24, 5, "\x08\x06\x00\x00\x00", 5) != 0)
        return std::nullopt;
    std::size_t at = 8 + 25;
    if (in.size() < at + 8 || in.compare(at + 4, 4, "IDAT") != 0) return std::nullopt;
    const uint32_t len = get32(in, at);
    if (in.size() < at + 8 + len) return std::nullopt;
    // Exactly the size expected: more data makes uncompress fail, and less shows in raw_size.
    std::string raw(std::size_t(height) * (std::size_t(width) * 4 + 1), '\0');
    uLongf raw_size = uLongf(raw.size());
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size, reinterpret_cast<const Bytef*>(in.data() + at + 8),
                   len) != Z_OK ||
        raw_size != raw.size())
        return std::nullopt;
    std::vector<uint8_t> rgba;
    rgba.reserve(std::size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        const std::size_t row = std::size_t(y) * (std::size_t(width) * 4 + 1);
        // With another filter type the bytes would be differences and not pixels.
        if (raw[row] != '\0') return std::nullopt;
        rgba.insert(rgba.end(), raw.begin() + std::ptrdiff_t(row + 1), raw.begin() + std::ptrdiff_t(row + 1 + width * 4));
    }
    return rgba;
}

}  // namespace brivane::fixture
