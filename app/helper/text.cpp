// app/helper/text.cpp: checksums on zlib.
#include "helper/text.hpp"

#include <zlib.h>

namespace zelvora::helper {

std::uint32_t StringToCRC32(std::string_view text) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes a uInt length: feed large texts in pieces
  constexpr std::size_t kChunk = 1u << 30;
  for (std::size_t pos = 0; pos < text.size(); pos += kChunk) {
    const auto piece = text.substr(pos, kChunk);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
  }
  return static_cast<std::uint32_t>(crc);
}

std::string Utf8Prefix(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    ++end;  // a lead byte, then its continuation bytes (10xxxxxx)
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

}  // namespace zelvora::helper
