// app/helper/image_integrity.cpp: structural walks of PNG, JPEG, GIF and TIFF files (see the header).
// Every read goes through Reader, which refuses to step past the end, so a hostile length can only end
// the walk with an error.
#include "helper/image_integrity.hpp"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zelvora::helper {
namespace {

Error Damaged(std::string_view format, std::string_view what) {
  return MakeError("image", "truncated or damaged " + std::string(format) + " image: " + std::string(what));
}

// A cursor over the bytes; every accessor checks the remaining length first.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool Has(std::size_t count) const { return count <= bytes_.size() - at_; }

  // Callers check Has() first.
  std::uint8_t Byte() { return static_cast<std::uint8_t>(bytes_[at_++]); }
  std::string_view Take(std::size_t count) {
    const std::string_view part = bytes_.substr(at_, count);
    at_ += count;
    return part;
  }
  std::uint32_t BigEndian(std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | Byte();
    return value;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// ---- PNG ----

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned bits_per_pixel = 0;
  bool interlaced = false;
};

Result<PngHeader> ParseIhdr(std::string_view data) {
  if (data.size() != 13) return Damaged("png", "IHDR of the wrong length");
  Reader in(data);
  PngHeader header;
  header.width = in.BigEndian(4);
  header.height = in.BigEndian(4);
  const unsigned depth = in.Byte();
  const unsigned colour_type = in.Byte();
  in.Take(2);  // compression and filter method: libpng checks them
  header.interlaced = in.Byte() == 1;
  unsigned channels = 0;
  switch (colour_type) {
    case 0:
      channels = 1;
      break;  // grey
    case 2:
      channels = 3;
      break;  // RGB
    case 3:
      channels = 1;
      break;  // palette index
    case 4:
      channels = 2;
      break;  // grey + alpha
    case 6:
      channels = 4;
      break;  // RGBA
    default:
      return Damaged("png", "unknown colour type");
  }
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
    return Damaged("png", "bad bit depth");
  if (header.width == 0 || header.height == 0) return Damaged("png", "empty image");
  header.bits_per_pixel = channels * depth;
  return header;
}

// Filtered bytes of `rows` rows of `width` pixels: a filter byte and the packed pixels per row. Widths and
// heights are below 2^32 and a pixel is at most 64 bits, so only the product with `rows` can overflow:
// it saturates (no file is that long, so such a header is refused).
std::uint64_t PassBytes(std::uint64_t width, std::uint64_t rows, unsigned bits_per_pixel) {
  if (width == 0 || rows == 0) return 0;
  const std::uint64_t row_bytes = 1 + (width * bits_per_pixel + 7) / 8;
  if (rows > UINT64_MAX / row_bytes) return UINT64_MAX;
  return rows * row_bytes;
}

// What the zlib stream must inflate to: every row of the image, or of each Adam7 pass.
std::uint64_t ExpectedImageBytes(const PngHeader& header) {
  if (!header.interlaced) return PassBytes(header.width, header.height, header.bits_per_pixel);
  struct Pass {
    unsigned x0, y0, dx, dy;
  };
  constexpr std::array<Pass, 7> kAdam7 = {
      {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
  std::uint64_t total = 0;
  for (const Pass& pass : kAdam7) {
    const auto extent = [](std::uint64_t size, unsigned start, unsigned step) -> std::uint64_t {
      return size > start ? (size - start + step - 1) / step : 0;
    };
    const std::uint64_t bytes = PassBytes(extent(header.width, pass.x0, pass.dx),
                                          extent(header.height, pass.y0, pass.dy), header.bits_per_pixel);
    total = bytes > UINT64_MAX - total ? UINT64_MAX : total + bytes;
  }
  return total;
}

// Inflates the IDAT data as it arrives, keeping only the count; output beyond what the image needs is
// not a fault (libpng ignores it), an inflate error is.
class IdatStream {
 public:
  IdatStream() { ok_ = inflateInit(&stream_) == Z_OK; }
  ~IdatStream() { inflateEnd(&stream_); }
  IdatStream(const IdatStream&) = delete;
  IdatStream& operator=(const IdatStream&) = delete;

  // False when the compressed data is damaged.
  bool Feed(std::string_view data, std::uint64_t enough) {
    if (!ok_) return false;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<uInt>(data.size());
    while (stream_.avail_in > 0 && !ended_ && inflated_ < enough) {
      stream_.next_out = scratch_.data();
      stream_.avail_out = static_cast<uInt>(scratch_.size());
      const int status = inflate(&stream_, Z_NO_FLUSH);
      inflated_ += scratch_.size() - stream_.avail_out;
      if (status == Z_STREAM_END)
        ended_ = true;
      else if (status != Z_OK)
        return ok_ = false;
    }
    return true;
  }
  std::uint64_t inflated() const { return inflated_; }

 private:
  z_stream stream_{};
  std::array<Bytef, 64 * 1024> scratch_{};
  std::uint64_t inflated_ = 0;
  bool ok_ = false;
  bool ended_ = false;
};

Status CheckPng(std::string_view bytes) {
  Reader in(bytes);
  in.Take(kPngSignature.size());
  std::optional<PngHeader> header;
  std::uint64_t expected = 0;
  auto idat = std::make_unique<IdatStream>();
  enum class Idat { kNotYet, kReading, kDone } idat_state = Idat::kNotYet;
  while (true) {
    if (!in.Has(12)) return Damaged("png", "ends before IEND");
    const std::uint32_t length = in.BigEndian(4);
    if (length > 0x7fffffffu || !in.Has(std::size_t{length} + 8)) return Damaged("png", "chunk past the end");
    const std::string_view type_and_data = in.Take(4 + std::size_t{length});
    const std::uint32_t crc = in.BigEndian(4);
    const auto computed = crc32(0, reinterpret_cast<const Bytef*>(type_and_data.data()),
                                static_cast<uInt>(type_and_data.size()));
    if (computed != crc) return Damaged("png", "chunk CRC mismatch");
    const std::string_view type = type_and_data.substr(0, 4);
    const std::string_view data = type_and_data.substr(4);
    if (!header) {
      if (type != "IHDR") return Damaged("png", "IHDR is not the first chunk");
      auto parsed = ParseIhdr(data);
      if (!parsed) return parsed.error();
      header = *parsed;
      expected = ExpectedImageBytes(*header);
      continue;
    }
    if (type == "IDAT") {
      if (idat_state == Idat::kDone) return Damaged("png", "IDAT chunks are not consecutive");
      idat_state = Idat::kReading;
      if (!idat->Feed(data, expected)) return Damaged("png", "damaged compressed data");
      continue;
    }
    if (idat_state == Idat::kReading) idat_state = Idat::kDone;
    if (type == "IEND") break;
  }
  if (idat_state == Idat::kNotYet) return Damaged("png", "no image data");
  if (idat->inflated() < expected) return Damaged("png", "image data ends before the last row");
  return {};
}

// ---- JPEG ----

// Reads a marker's code after its 0xFF: fill bytes (more 0xFF) are skipped. Zero at the end of the data.
std::uint8_t MarkerCode(Reader& in) {
  while (in.Has(1)) {
    const std::uint8_t code = in.Byte();
    if (code != 0xFF) return code;
  }
  return 0;
}

// Skips a scan's entropy-coded data and returns the code of the marker that ends it (zero when the data
// ends first). Inside the data a 0xFF is followed by 0x00 (a stuffed byte) or a restart marker.
std::uint8_t SkipEntropyData(Reader& in) {
  while (in.Has(1)) {
    if (in.Byte() != 0xFF) continue;
    const std::uint8_t code = MarkerCode(in);
    if (code != 0x00 && !(code >= 0xD0 && code <= 0xD7)) return code;
    if (!in.Has(1)) break;
  }
  return 0;
}

Status CheckJpeg(std::string_view bytes) {
  Reader in(bytes);
  in.Take(2);  // SOI
  bool have_frame = false;
  bool have_scan = false;
  std::uint8_t code = 0;  // a marker already read, by the scan that it ended
  while (true) {
    if (code == 0) {
      if (!in.Has(2)) return Damaged("jpeg", "ends before the end-of-image marker");
      if (in.Byte() != 0xFF) return Damaged("jpeg", "marker expected");
      code = MarkerCode(in);
      if (code == 0) return Damaged("jpeg", "ends before the end-of-image marker");
    }
    const std::uint8_t marker = code;
    code = 0;
    if (marker == 0xD9) break;                                           // EOI
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // TEM, RSTn: no length
    if (marker == 0xD8) return Damaged("jpeg", "unexpected start-of-image marker");
    if (!in.Has(2)) return Damaged("jpeg", "segment past the end");
    const std::uint32_t length = in.BigEndian(2);
    if (length < 2 || !in.Has(length - 2)) return Damaged("jpeg", "segment past the end");
    in.Take(length - 2);
    // SOF0..SOF15 but DHT (C4), JPG (C8) and DAC (CC).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      have_frame = true;
    }
    if (marker != 0xDA) continue;
    if (!have_frame) return Damaged("jpeg", "scan before the frame header");
    have_scan = true;
    code = SkipEntropyData(in);
    if (code == 0) return Damaged("jpeg", "ends inside a scan");
  }
  if (!have_scan) return Damaged("jpeg", "no scan");
  return {};
}

// ---- GIF ----

// Skips data sub-blocks up to their zero-length terminator; false when the data ends first.
bool SkipSubBlocks(Reader& in) {
  while (in.Has(1)) {
    const std::uint8_t size = in.Byte();
    if (size == 0) return true;
    if (!in.Has(size)) return false;
    in.Take(size);
  }
  return false;
}

std::size_t ColourTableBytes(std::uint8_t packed) {
  return (packed & 0x80) != 0 ? 3u * (2u << (packed & 0x07)) : 0;
}

Status CheckGif(std::string_view bytes) {
  Reader in(bytes);
  if (!in.Has(13)) return Damaged("gif", "header past the end");
  in.Take(10);  // signature, version, screen width and height
  const std::uint8_t packed = in.Byte();
  in.Take(2);  // background colour, aspect ratio
  const std::size_t global_table = ColourTableBytes(packed);
  if (!in.Has(global_table)) return Damaged("gif", "colour table past the end");
  in.Take(global_table);
  int images = 0;
  while (true) {
    if (!in.Has(1)) {
      // No trailer: accepted only right after a complete image.
      if (images > 0) return {};
      return Damaged("gif", "no image");
    }
    const std::uint8_t block = in.Byte();
    if (block == 0x3B) break;  // trailer
    if (block == 0x21) {       // extension: label, then sub-blocks
      if (!in.Has(1)) return Damaged("gif", "extension past the end");
      in.Byte();
      if (!SkipSubBlocks(in)) return Damaged("gif", "extension past the end");
      continue;
    }
    if (block != 0x2C) return Damaged("gif", "unknown block");
    if (!in.Has(9)) return Damaged("gif", "image descriptor past the end");
    in.Take(8);  // position and size
    const std::size_t local_table = ColourTableBytes(in.Byte());
    if (!in.Has(local_table + 1)) return Damaged("gif", "image past the end");
    in.Take(local_table + 1);  // the table and the LZW code size
    if (!SkipSubBlocks(in)) return Damaged("gif", "image data past the end");
    ++images;
  }
  if (images == 0) return Damaged("gif", "no image");
  return {};
}

// ---- TIFF ----

class TiffReader {
 public:
  TiffReader(std::string_view bytes, bool little_endian) : bytes_(bytes), little_(little_endian) {}

  bool Has(std::uint64_t at, std::uint64_t count) const {
    return at <= bytes_.size() && count <= bytes_.size() - at;
  }
  // Callers check Has() first.
  std::uint32_t Read(std::uint64_t at, unsigned width) const {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      const auto byte = static_cast<std::uint8_t>(bytes_[at + (little_ ? width - 1 - i : i)]);
      value = (value << 8) | byte;
    }
    return value;
  }

 private:
  std::string_view bytes_;
  bool little_;
};

// Bytes per value of a directory entry's type; zero for types libtiff does not know.
std::uint64_t TiffTypeBytes(std::uint32_t type) {
  constexpr std::array<std::uint8_t, 14> kBytes = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < kBytes.size() ? kBytes[type] : 0;
}

// One directory entry's values (SHORT or LONG): where they start and their width.
struct TiffArray {
  std::uint64_t at = 0;
  std::uint32_t count = 0;
  unsigned width = 0;
};

Status CheckTiff(std::string_view bytes) {
  if (bytes.size() < 8) return Damaged("tiff", "header past the end");
  const bool little = bytes[0] == 'I';
  const TiffReader in(bytes, little);
  if (in.Read(2, 2) != 42) return MakeError("image", "unsupported image format");  // BigTIFF: not handled
  const std::uint64_t directory = in.Read(4, 4);
  if (!in.Has(directory, 2)) return Damaged("tiff", "directory past the end");
  const std::uint32_t entries = in.Read(directory, 2);
  // The entries and the next directory's offset after them.
  if (!in.Has(directory + 2, std::uint64_t{entries} * 12 + 4))
    return Damaged("tiff", "directory past the end");
  TiffArray offsets, counts;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint64_t entry = directory + 2 + std::uint64_t{i} * 12;
    const std::uint32_t tag = in.Read(entry, 2);
    const std::uint32_t type = in.Read(entry + 2, 2);
    // Values longer than four bytes live elsewhere in the file; types libtiff does not know are skipped.
    const std::uint64_t value_bytes = std::uint64_t{in.Read(entry + 4, 4)} * TiffTypeBytes(type);
    if (value_bytes > 4 && !in.Has(in.Read(entry + 8, 4), value_bytes))
      return Damaged("tiff", "tag past the end");
    TiffArray* target = (tag == 273 || tag == 324)   ? &offsets
                        : (tag == 279 || tag == 325) ? &counts
                                                     : nullptr;
    if (target == nullptr) continue;
    if (type != 3 && type != 4) return Damaged("tiff", "strip table of an unexpected type");
    target->width = type == 3 ? 2 : 4;
    target->count = in.Read(entry + 4, 4);
    const std::uint64_t size = std::uint64_t{target->count} * target->width;
    target->at = size <= 4 ? entry + 8 : in.Read(entry + 8, 4);
    if (!in.Has(target->at, size)) return Damaged("tiff", "strip table past the end");
  }
  if (offsets.count == 0 || offsets.count != counts.count) return Damaged("tiff", "no strip table");
  for (std::uint32_t i = 0; i < offsets.count; ++i) {
    const std::uint64_t start = in.Read(offsets.at + std::uint64_t{i} * offsets.width, offsets.width);
    const std::uint64_t length = in.Read(counts.at + std::uint64_t{i} * counts.width, counts.width);
    if (!in.Has(start, length)) return Damaged("tiff", "image data past the end");
  }
  return {};
}

}  // namespace

Status CheckImageComplete(std::string_view bytes) {
  if (bytes.substr(0, kPngSignature.size()) == kPngSignature) return CheckPng(bytes);
  if (bytes.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3)) return CheckJpeg(bytes);
  if (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a") return CheckGif(bytes);
  if (bytes.substr(0, 2) == "II" || bytes.substr(0, 2) == "MM") {
    if (bytes.size() >= 4) return CheckTiff(bytes);
  }
  return MakeError("image", "unsupported image format");
}

}  // namespace zelvora::helper
