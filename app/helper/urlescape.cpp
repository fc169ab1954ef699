// app/helper/urlescape.cpp: percent-encoding of query values and path segments.
#include "helper/urlescape.hpp"

#include <cctype>

namespace zelvora::helper {
namespace {

// Percent-encodes text byte by byte, so a multi-byte UTF-8 character becomes several "%XX" groups.
// Both public functions share Escape and differ in the extra characters kept and the form of a
// blank.
bool IsUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

enum class Blank { kPlus, kPercent };

std::string Escape(std::string_view text, std::string_view also_kept, Blank blank) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  // Three output bytes per input byte is the worst case, so the string never regrows.
  out.reserve(text.size() * 3);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) || also_kept.find(ch) != std::string_view::npos) {
      out += ch;
    } else if (c == ' ' && blank == Blank::kPlus) {
      out += '+';
    } else {
      out += '%';
      // High four bits first: "/" is 0x2F, giving "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::string QueryEscape(std::string_view text) {
  return Escape(text, "", Blank::kPlus);
}

std::string PathSegmentEscape(std::string_view text) {
  return Escape(text, ":", Blank::kPercent);
}

}  // namespace zelvora::helper
