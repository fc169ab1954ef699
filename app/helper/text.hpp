// app/helper/text.hpp: small text utilities.
// Thread: any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvora::helper {

// CRC-32 (IEEE 802.3, zlib's crc32) over the bytes of the text; 0 for the empty text.
std::uint32_t StringToCRC32(std::string_view text);

// The first `count` characters (UTF-8 code points, never a split sequence) of the text.
std::string Utf8Prefix(std::string_view text, std::size_t count);

}  // namespace zelvora::helper
