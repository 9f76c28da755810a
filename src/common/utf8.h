// Byte limits on texts from pages; every limit is inclusive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brivane {

inline bool within_bytes(std::string_view text, std::size_t limit) { return text.size() <= limit; }

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace brivane
