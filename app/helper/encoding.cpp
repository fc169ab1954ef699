// app/helper/encoding.cpp: hex and base64.
#include "helper/encoding.hpp"

#include <array>
#include <cstdint>

namespace zelvora::helper {
namespace {

// Converts bytes to lower-case hex and to base64, and base64 back to bytes. Encoder and decoder
// work on 24-bit groups, three bytes against four characters of six bits each. The decoding table
// is built at compile time from the encoder's alphabet, so the two cannot drift apart.
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kNotBase64 = -1;

// With 256 entries any unsigned char is a valid index. Unused entries need -1 because 0 is the
// value of "A".
constexpr std::array<int, 256> MakeBase64Table() {
  std::array<int, 256> table{};
  for (auto& entry : table) entry = kNotBase64;
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int>(i);
  }
  return table;
}
constexpr auto kBase64Table = MakeBase64Table();

Error IllegalAt(std::size_t position) {
  return MakeError("bad_base64", "illegal base64 data at input byte " + std::to_string(position));
}

}  // namespace

std::string HexLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, since a negative char would shift to a negative index.
  for (const unsigned char byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
    // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and gives "TWFu".
    for (int shift = 18; shift >= 0; shift -= 6) out += kBase64Alphabet[(group >> shift) & 0x3f];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left over gives two characters and "==" ("M" becomes "TQ=="), two give three and "="
  // ("Ma" becomes "TWE="). The missing low bits are zero.
  if (rest > 0) {
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kBase64Alphabet[(group >> 18) & 0x3f];
    out += kBase64Alphabet[(group >> 12) & 0x3f];
    out += rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3f] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int filled = 0;   // sextets in `group`
  int padding = 0;  // "=" seen so far; only more "=" (or line breaks) may follow one
  std::size_t last = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c == '\r' || c == '\n') continue;
    last = pos;
    if (c == '=') {
      // "=" may only fill the third and fourth place of a group
      if (filled + padding < 2 || padding >= 2) return IllegalAt(pos);
      ++padding;
      // The group is complete: two characters and "==" carry one byte, three and "=" carry two.
      // `padding` is not reset, so data after a closed group is refused.
      if (filled + padding == 4) {
        out += static_cast<char>((group >> 16) & 0xff);
        if (filled == 3) out += static_cast<char>((group >> 8) & 0xff);
        group = 0;
        filled = 0;
      }
      continue;
    }
    if (padding > 0 || kBase64Table[c] == kNotBase64) return IllegalAt(pos);
    // The first character of a group lands at bit 18, the next at 12, 6 and 0.
    group |= static_cast<std::uint32_t>(kBase64Table[c]) << (18 - 6 * filled);
    if (++filled == 4) {
      out += static_cast<char>((group >> 16) & 0xff);
      out += static_cast<char>((group >> 8) & 0xff);
      out += static_cast<char>(group & 0xff);
      group = 0;
      filled = 0;
    }
  }
  // The text ended inside a group, as in "TWF" or "TQ="; the position given is the last character
  // that is not a line break.
  if (filled != 0) return IllegalAt(last);
  return out;
}

}  // namespace zelvora::helper
