/*
 * Copies ASCII and well-formed sequences through and puts a replacement character where the bytes
 * break the encoding.
 */
#include "common/utf8.h"

#include <cstdint>

namespace brivane {

// Each maximal invalid subpart becomes one U+FFFD, as decoders of the web do.
std::string utf8_lossy(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    const size_t n = in.size();
    while (i < n) {
        uint8_t c = uint8_t(in[i]);
        if (c < 0x80) {
            out.push_back(char(c));
            ++i;
            continue;
        }
        size_t need = 0;
        // Bounds for the second byte only. The narrower ones shut out overlong forms (E0, F0),
        // surrogates (ED) and values above U+10FFFF (F4).
        uint8_t lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c == 0xE0) { need = 2; lo = 0xA0; }
        else if (c >= 0xE1 && c <= 0xEC) need = 2;
        else if (c == 0xED) { need = 2; hi = 0x9F; }
        else if (c >= 0xEE && c <= 0xEF) need = 2;
        else if (c == 0xF0) { need = 3; lo = 0x90; }
        else if (c >= 0xF1 && c <= 0xF3) need = 3;
        else if (c == 0xF4) { need = 3; hi = 0x8F; }
        // Stray continuation bytes and bytes that can never lead a sequence end here, one
        // replacement each.
        if (need == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool good = true;
        for (size_t k = 0; k < need; ++k, ++j) {
            if (j >= n) { good = false; break; }
            uint8_t b = uint8_t(in[j]);
            uint8_t l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
            if (b < l || b > h) { good = false; break; }
        }
        if (good) {
            out.append(in.substr(i, need + 1));
        } else {
            out += "\xEF\xBF\xBD";
        }
        // After a failure j stands on the byte that broke the sequence, which is then read afresh:
        // E2 82 41 gives one U+FFFD and then "A".
        i = j;
    }
    return out;
}

}  // namespace brivane
