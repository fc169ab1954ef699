// app/helper/bmp.cpp: BMP decoding with every offset checked against the input size.
#include "helper/bmp.hpp"

namespace zelvora::helper {
namespace {

// Turns an uncompressed bitmap held in memory into tightly packed RGB or RGBA rows, top row first.
// DecodeBmp reads the header fields at fixed offsets, rejects what it cannot handle, builds an RGB
// palette when the depth needs one and then copies the pixels row by row. The order matters:
// Read16, Read32 and the pixel loop index the input without checks of their own and rely on the
// size tests DecodeBmp makes before them.
constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::uint32_t kCompressionNone = 0;       // BI_RGB
constexpr std::uint32_t kCompressionBitFields = 3;  // BI_BITFIELDS

Error BmpError(const std::string& why) {
  return MakeError("image", "bmp: " + why);
}

// Little-endian. Going through unsigned char keeps a byte of 0x80 or more from sign-extending over
// the higher bytes. The caller must know that at + 3 lies inside `b`.
std::uint32_t Read32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t Read16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1])
                                                                            << 8);
}

struct Header {
  std::uint32_t pixel_offset;
  std::uint32_t info_size;
  std::int64_t width;
  std::int64_t height;  // negative: rows stored top-down
  std::uint16_t bits;
  std::uint32_t compression;
  std::uint32_t colours_used;
};

}  // namespace

bool LooksLikeBmp(std::string_view bytes) {
  return bytes.starts_with("BM");
}

Result<DecodedPixels> DecodeBmp(std::string_view b, std::int64_t max_pixels) {
  // 54 bytes hold the file header and the shortest info header accepted, so the fixed reads below,
  // which end at byte 49, stay inside the input.
  if (!LooksLikeBmp(b) || b.size() < kFileHeaderBytes + 40) return BmpError("too short");
  const Header h{Read32(b, 10),
                 Read32(b, 14),
                 static_cast<std::int32_t>(Read32(b, 18)),
                 static_cast<std::int32_t>(Read32(b, 22)),
                 Read16(b, 28),
                 Read32(b, 30),
                 Read32(b, 46)};
  if (h.info_size < 40 || h.info_size > b.size() - kFileHeaderBytes) return BmpError("unsupported header");
  // In 64 bits even the lowest 32-bit height, -2147483648, can be negated, and width times height
  // cannot overflow.
  const std::int64_t height = h.height < 0 ? -h.height : h.height;
  if (h.width <= 0 || height <= 0) return BmpError("bad size");
  if (h.width * height > max_pixels) return BmpError("image too large");

  const bool paletted = h.bits == 1 || h.bits == 4 || h.bits == 8;
  const bool bitfields = h.compression == kCompressionBitFields && h.bits == 32;
  if (!(paletted || h.bits == 24 || h.bits == 32) || !(h.compression == kCompressionNone || bitfields)) {
    return BmpError("unsupported pixel format");
  }
  // 32-bit bit fields: only the usual BGRA layout, with or without an alpha mask.
  bool has_alpha = false;
  if (bitfields) {
    const std::size_t masks = kFileHeaderBytes + 40;
    if (b.size() < masks + 16) return BmpError("too short");
    if (Read32(b, masks) != 0x00FF0000 || Read32(b, masks + 4) != 0x0000FF00 ||
        Read32(b, masks + 8) != 0x000000FF) {
      return BmpError("unsupported bit fields");
    }
    // The fourth mask is part of the header only from 56 bytes on (40 plus four masks of 4). After
    // a shorter header those bytes may be something else, so they do not count as alpha.
    has_alpha = h.info_size >= 56 && Read32(b, masks + 12) == 0xFF000000;
  }

  std::string palette;  // RGB triples
  if (paletted) {
    // Zero stands for a full table: 2, 16 or 256 entries at 1, 4 or 8 bits.
    const std::uint32_t entries = h.colours_used == 0 ? (1u << h.bits) : h.colours_used;
    if (entries > (1u << h.bits)) return BmpError("bad palette");
    const std::size_t start = kFileHeaderBytes + h.info_size;
    if (start + std::size_t{entries} * 4 > b.size()) return BmpError("truncated palette");
    for (std::uint32_t i = 0; i < entries; ++i) {
      const std::size_t at = start + i * 4;
      // Entries are stored blue, green, red and a fourth byte, which is dropped.
      palette += {b[at + 2], b[at + 1], b[at]};
    }
    palette.resize((std::size_t{1} << h.bits) * 3, '\0');  // an index past the used colours reads black
  }

  // Stored rows are padded to whole 4-byte words: 5 pixels of 24 bits are 120 bits, (120 + 31) /
  // 32 gives 4 words, so 16 bytes for 15 bytes of pixels.
  const std::uint64_t stride = ((static_cast<std::uint64_t>(h.bits) * h.width + 31) / 32) * 4;
  // The offset is tested first, so the subtraction cannot wrap around.
  if (h.pixel_offset > b.size() || stride * height > b.size() - h.pixel_offset)
    return BmpError("truncated pixels");

  DecodedPixels out;
  out.width = static_cast<int>(h.width);
  out.height = static_cast<int>(height);
  out.bands = has_alpha ? 4 : 3;
  out.pixels.resize(static_cast<std::size_t>(h.width * height * out.bands));
  std::size_t write = 0;
  for (std::int64_t y = 0; y < height; ++y) {
    // With a positive height the bottom row is stored first: of 3 rows, output row 0 is stored row
    // 2.
    const std::int64_t stored_row = h.height < 0 ? y : height - 1 - y;
    const std::string_view row = b.substr(h.pixel_offset + stored_row * stride, stride);
    for (std::int64_t x = 0; x < h.width; ++x) {
      if (paletted) {
        const std::uint64_t bit = static_cast<std::uint64_t>(x) * h.bits;
        const auto byte = static_cast<unsigned char>(row[bit / 8]);
        // The leftmost pixel sits in the highest bits. At 4 bits, pixel 0 shifts by 8 - 4 - 0 = 4
        // and pixel 1 by 8 - 4 - 4 = 0.
        const unsigned index = (byte >> (8 - h.bits - bit % 8)) & ((1u << h.bits) - 1);
        out.pixels.replace(write, 3, palette, index * 3, 3);
        write += 3;
        continue;
      }
      // At 32 bits without alpha the step is still 4 bytes, and the fourth is ignored.
      const std::size_t at = static_cast<std::size_t>(x) * (h.bits / 8);
      out.pixels[write++] = row[at + 2];
      out.pixels[write++] = row[at + 1];
      out.pixels[write++] = row[at];
      if (has_alpha) out.pixels[write++] = row[at + 3];
    }
  }
  return out;
}

}  // namespace zelvora::helper
