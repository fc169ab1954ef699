// app/modules/intake/recipient_rules.cpp: destination classes and their bounds.
#include "modules/intake/recipient_rules.hpp"

#include <cstddef>

#include "helper/textshape.hpp"

namespace zelvora::intake {
namespace {

// Lengths are counted in characters (code points), as the bounds are about what the client typed.
std::size_t CharCount(std::string_view text) {
  std::size_t count = 0;
  // Adds 1 for each byte that is not a UTF-8 continuation byte, so the two bytes of "é" count
  // once.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

bool LengthWithin(std::string_view text, std::size_t min, std::size_t max) {
  const std::size_t n = CharCount(text);
  return n >= min && n <= max;
}

bool IsNewGroupNumber(std::string_view number) {
  // Eighteen characters is the shortest match. IsE164 stops at 15 digits, so no number it accepts
  // is taken for a group.
  return number.size() > 17 && number.starts_with("12");
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

// Decides the address class from the number itself, not from the is_group flag of an earlier
// check.
std::string nomorponselToJid(std::string_view number) {
  if (Contains(number, "-") || IsNewGroupNumber(number)) return std::string(number) + "@g.us";
  return std::string(number) + "@s.whatsapp.net";
}

bool IsE164(std::string_view number) {
  // The sign is dropped first, so it does not count towards the 15 digits.
  if (number.starts_with('+')) number.remove_prefix(1);
  // The size test must come first: front() on an empty view is undefined, and a lone "+" is empty
  // by now.
  if (number.size() < 2 || number.size() > 15 || number.front() < '1' || number.front() > '9') return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

RecipientCheck CheckFormRecipient(std::string_view recipient) {
  if (Contains(recipient, "g.us")) {
    return {LengthWithin(recipient, 8, 100) && helper::IsEmailAddress(recipient), true};
  }
  // Must precede the individual check, which would refuse these numbers for having more than 15
  // digits.
  if (IsNewGroupNumber(recipient)) return {LengthWithin(recipient, 8, 100), true};
  // The length includes a leading "+", so "+1234567" passes with 8 characters and 7 digits. In
  // effect E.164 lowers the upper bound to 15 digits plus the sign.
  return {LengthWithin(recipient, 8, 20) && IsE164(recipient), false};
}

RecipientCheck CheckAdapterRecipient(std::string_view recipient) {
  if (Contains(recipient, "-")) return {LengthWithin(recipient, 8, 100), true};
  // A long "12..." number without "-" is refused here, unlike in the form intake, because it fails
  // E.164.
  return {LengthWithin(recipient, 8, 20) && IsE164(recipient), false};
}

RecipientCheck CheckBulkRecipient(std::string_view recipient) {
  if (Contains(recipient, "-")) return {LengthWithin(recipient, 8, 100), true};
  return {LengthWithin(recipient, 8, 20), false};
}

}  // namespace zelvora::intake
