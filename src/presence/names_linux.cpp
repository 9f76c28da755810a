#include "presence/names.h"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <memory>

#include "common/utf8.h"

namespace brivane::presence {
namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string comparable_name(std::string_view raw) {
    if (is_ascii(raw)) {
        std::string out(raw);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return out;
    }
    std::string text = utf8_lossy(raw);
    // The root locale: a Turkish or Lithuanian desktop must not change which
    // executable names match.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) return text;
    // Lower-casing can grow a text (U+0130 becomes two code points), rarely
    // by more than a few bytes; one retry with the exact size covers the rest.
    std::string out(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), int32_t(out.size()), text.data(),
                                         int32_t(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(std::size_t(n), '\0');
            continue;
        }
        if (U_FAILURE(status)) return text;
        out.resize(std::size_t(n));
        return out;
    }
    return text;
}

}  // namespace brivane::presence
