// app/helper/sniff.cpp: WHATWG MIME sniffing, with the signature table in the standard's order.
#include "helper/sniff.hpp"

#include <array>
#include <fstream>
#include <span>

namespace zelvora::helper {
namespace {

using namespace std::string_view_literals;

// Vertical tab (0x0B) is left out on purpose of the rules here, unlike in isspace: it is not
// skipped, and HasBinaryByte counts it as binary.
bool IsSniffWhitespace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

// The result is a view into the same buffer; input that is all white space, or empty, gives an
// empty view.
std::string_view SkipWhitespace(std::string_view data) {
  while (!data.empty() && IsSniffWhitespace(static_cast<unsigned char>(data.front()))) data.remove_prefix(1);
  return data;
}

// "<TAG" followed by a blank or ">", letters compared without case, after leading white space.
bool MatchesHtml(std::string_view data, std::string_view tag) {
  data = SkipWhitespace(data);
  // The extra byte is the one after the tag, so the check of data[tag.size()] at the end stays in
  // range. A bare "<html" at the end of the data therefore does not match.
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    auto b = static_cast<unsigned char>(data[i]);
    // Clearing bit 0x20 turns 'h' (0x68) into 'H' (0x48). It is done only where the tag has a
    // letter, as it would also change other bytes: '1' (0x31) would become 0x11 and "<H1" could
    // not match.
    if (tag[i] >= 'A' && tag[i] <= 'Z') b &= 0xDF;
    if (b != static_cast<unsigned char>(tag[i])) return false;
  }
  // The byte after the tag keeps short tags from matching longer words: "<B" does not match
  // "<BLINK>", because 'L' follows.
  return data[tag.size()] == ' ' || data[tag.size()] == '>';
}

// Pattern bytes compared under a mask (a 0x00 mask byte matches anything).
bool MatchesMasked(std::string_view data, std::string_view mask, std::string_view pattern,
                   bool skip_whitespace) {
  if (skip_whitespace) data = SkipWhitespace(data);
  // Bytes masked with 0x00 still count towards the length, so data shorter than the whole pattern
  // fails even if its unmasked bytes agree.
  if (data.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // The mask must be at least as long as the pattern, and the pattern must hold 0x00 wherever
    // the mask does, since the masked byte is then 0.
    if ((data[i] & mask[i]) != pattern[i]) return false;
  }
  return true;
}

// Reads the leading "ftyp" box and accepts it if its major brand or a compatible brand starts with
// "mp4", so both "mp41" and "mp42" count.
bool IsMp4(std::string_view data) {
  if (data.size() < 12) return false;
  const auto byte = [&](std::size_t i) {
    // Going through unsigned char stops bytes from 0x80 up being sign-extended, which would spoil
    // the size put together below.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i]));
  };
  // The box size is big-endian: 00 00 00 18 gives 24, so the loop looks at offsets 8, 16 and 20.
  const std::uint32_t box_size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  // The whole box must lie within the data, which keeps the brand reads in range. A multiple of 4
  // makes the last brand end exactly at the box's end.
  if (data.size() < box_size || box_size % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (std::size_t at = 8; at < box_size; at += 4) {
    if (at == 12) continue;  // the minor version, not a brand
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

bool HasBinaryByte(std::string_view data) {
  for (char c : SkipWhitespace(data)) {
    const auto b = static_cast<unsigned char>(c);
    // Tab, line feed, form feed, carriage return and escape (0x1B) pass as text, and so do bytes
    // from 0x7F up, so UTF-8 text is not taken for binary.
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return true;
  }
  return false;
}

// Letters must be upper case here, because MatchesHtml folds only the data. Order does not affect
// the result, as every tag leads to the same type.
constexpr std::array kHtmlTags = {"<!DOCTYPE HTML"sv,
                                  "<HTML"sv,
                                  "<HEAD"sv,
                                  "<SCRIPT"sv,
                                  "<IFRAME"sv,
                                  "<H1"sv,
                                  "<DIV"sv,
                                  "<FONT"sv,
                                  "<TABLE"sv,
                                  "<A"sv,
                                  "<STYLE"sv,
                                  "<TITLE"sv,
                                  "<B"sv,
                                  "<BODY"sv,
                                  "<BR"sv,
                                  "<P"sv,
                                  "<!--"sv};

// The views need the sv suffix on their literals: it keeps the full length, where a plain char
// pointer would end at the first 0x00 byte.
struct Signature {
  std::string_view mask;  // empty: exact prefix match
  std::string_view pattern;
  std::string_view type;
};

// Binary signatures in the standard's order, after the HTML and XML checks.
constexpr std::array kSignatures = {
    Signature{{}, "%PDF-"sv, "application/pdf"sv},
    Signature{{}, "%!PS-Adobe-"sv, "application/postscript"sv},
    Signature{"\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv, "text/plain; charset=utf-16be"sv},
    Signature{"\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv, "text/plain; charset=utf-16le"sv},
    Signature{"\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv, "text/plain; charset=utf-8"sv},
    Signature{{}, "\x00\x00\x01\x00"sv, "image/x-icon"sv},
    Signature{{}, "\x00\x00\x02\x00"sv, "image/x-icon"sv},
    Signature{{}, "BM"sv, "image/bmp"sv},
    Signature{{}, "GIF87a"sv, "image/gif"sv},
    Signature{{}, "GIF89a"sv, "image/gif"sv},
    Signature{"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WEBPVP"sv,
              "image/webp"sv},
    Signature{{}, "\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"sv},
    Signature{{}, "\xFF\xD8\xFF"sv, "image/jpeg"sv},
    Signature{"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "FORM\x00\x00\x00\x00\x41IFF"sv,
              "audio/aiff"sv},
    Signature{"\xFF\xFF\xFF"sv, "ID3"sv, "audio/mpeg"sv},
    Signature{"\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, "application/ogg"sv},
    Signature{"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, "audio/midi"sv},
    Signature{"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00\x41VI "sv,
              "video/avi"sv},
    Signature{"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv,
              "audio/wave"sv},
};

// Signatures after the MP4 check.
constexpr std::array kLateSignatures = {
    Signature{{}, "\x1A\x45\xDF\xA3"sv, "video/webm"sv},
    Signature{
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
        "application/vnd.ms-fontobject"sv},
    Signature{{}, "\x00\x01\x00\x00"sv, "font/ttf"sv},
    Signature{{}, "OTTO"sv, "font/otf"sv},
    Signature{{}, "ttcf"sv, "font/collection"sv},
    Signature{{}, "wOFF"sv, "font/woff"sv},
    Signature{{}, "wOF2"sv, "font/woff2"sv},
    Signature{{}, "\x1F\x8B\x08"sv, "application/x-gzip"sv},
    Signature{{}, "PK\x03\x04"sv, "application/zip"sv},
    Signature{{}, "Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"sv},
    Signature{{}, "Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"sv},
    Signature{{}, "\x00\x61\x73\x6D"sv, "application/wasm"sv},
};

bool Matches(std::string_view data, const Signature& signature) {
  if (signature.mask.empty()) return data.starts_with(signature.pattern);
  return MatchesMasked(data, signature.mask, signature.pattern, /*skip_whitespace=*/false);
}

// The earliest matching row wins, so the order of a table matters. The pointer refers into the
// table passed in; nullptr means no row matched.
template <std::size_t N>
const Signature* FirstMatch(std::string_view data, const std::array<Signature, N>& table) {
  for (const auto& signature : table) {
    if (Matches(data, signature)) return &signature;
  }
  return nullptr;
}

}  // namespace

std::string SniffContentType(std::string_view bytes) {
  const std::string_view data = bytes.substr(0, kSniffBytes);
  for (auto tag : kHtmlTags) {
    if (MatchesHtml(data, tag)) return "text/html; charset=utf-8";
  }
  // The mask is all 0xFF, so this is an exact, case-sensitive comparison; the masked form is used
  // for its skipping of leading white space.
  if (MatchesMasked(data, "\xFF\xFF\xFF\xFF\xFF"sv, "<?xml"sv, /*skip_whitespace=*/true)) {
    return "text/xml; charset=utf-8";
  }
  if (const auto* match = FirstMatch(data, kSignatures)) return std::string(match->type);
  if (IsMp4(data)) return "video/mp4";
  if (const auto* match = FirstMatch(data, kLateSignatures)) return std::string(match->type);
  // This has to come after the signatures, since some formats begin with plain characters: "%PDF-"
  // alone has no binary byte and would pass as text. Empty input ends here as text/plain.
  if (!HasBinaryByte(data)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string SniffFileContentType(std::string_view path) {
  std::ifstream in{std::string(path), std::ios::binary};
  std::string head(kSniffBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // An unopened file fails with nothing read and no end-of-file flag, so it gets the generic type.
  // An empty file does set that flag and goes on, ending as text/plain. A file shorter than the
  // buffer also sets the fail bit, but its count is above 0.
  if (in.bad() || (!in && in.gcount() == 0 && !in.eof())) return "application/octet-stream";
  // Cuts off the zero padding left after a short read; otherwise HasBinaryByte would see 0x00
  // bytes and a small text file would be reported as application/octet-stream.
  head.resize(static_cast<std::size_t>(in.gcount()));
  return SniffContentType(head);
}

}  // namespace zelvora::helper
