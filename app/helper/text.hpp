// app/helper/text.hpp: small text utilities.
// Thread: any.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelvora::helper {

// CRC-32 (IEEE 802.3, zlib's crc32) over the bytes of the text; 0 for the empty text.
std::uint32_t StringToCRC32(std::string_view text);

}  // namespace zelvora::helper
