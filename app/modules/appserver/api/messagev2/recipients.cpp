// app/modules/appserver/api/messagev2/recipients.cpp
#include "modules/appserver/api/messagev2/recipients.hpp"

#include <algorithm>

#include "helper/phone.hpp"
#include "helper/random.hpp"
#include "modules/intake/form_value.hpp"
#include "modules/logger/console.hpp"

namespace zelvora::appserver::api::messagev2 {
namespace {

// Fewer digits than this cannot be a full international number.
constexpr std::size_t kMinIndividualDigits = 9;
// Checked only in PhoneNumberIsValid. Destinations lets longer numbers through, so they end up as
// refused entries instead of vanishing from the request.
constexpr std::size_t kMaxIndividualDigits = 17;
// Applied after double hyphens are collapsed, so the limit counts the characters that are really
// stored.
constexpr std::size_t kMaxTagChars = 24;
constexpr std::size_t kRandomTagChars = 16;

// Changes only the ASCII letters A to Z, whatever the locale; the bytes of UTF-8 characters pass
// through untouched.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Returns at least one part: empty text gives one empty part and "a,,b" gives "a", "" and "b", so
// callers must drop empty parts themselves. The parts are views into `text` and must not outlive
// it.
std::vector<std::string_view> SplitComma(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    parts.push_back(
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return parts;
    start = comma + 1;
  }
}

// Upper-case letters and blanks are not accepted, so GenerateTag has to lower the text and replace
// its blanks before it uses this test.
bool IsTagChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-';
}

}  // namespace

// Unusable parts are skipped silently and repeats are kept, so "a number, the same number" yields
// two destinations. For example "0812-3456-7890" is reduced to "081234567890" and comes out as
// "6281234567890", type "individual".
std::vector<Destination> Destinations(std::string_view to) {
  std::vector<Destination> out;
  for (std::string_view raw : SplitComma(to)) {
    std::string part = Lower(intake::Trimmed(raw));
    if (part.size() < kMinIndividualDigits) continue;
    std::string type;
    if (part.ends_with("@g.us")) {
      type = "group";
    } else if (part.size() > 10 && part.ends_with("@newsletter")) {
      type = "newsletter";
    } else {
      part = helper::GetNumberFromString(part);
      // The length is tested again because removing punctuation can shorten the part: "+62 812-34"
      // has 10 characters but only 7 digits.
      if (part.size() < kMinIndividualDigits) continue;
      // Replaces a single leading zero, after the length check: "081234567" passes with 9 digits
      // and becomes the 10-digit "6281234567".
      if (part.front() == '0') part.replace(0, 1, "62");
      type = "individual";
    }
    out.push_back({std::move(part), std::move(type)});
  }
  return out;
}

// An entity whose `to` has no usable destination yields no copy at all, so the result can be
// shorter than the input, or empty.
std::vector<MessageEntity> PreNormalize(const std::vector<MessageEntity>& entities) {
  std::vector<MessageEntity> out;
  for (const auto& entity : entities) {
    // The copies start without the long `to`: assigning a short text to a copy of it would keep the
    // whole capacity in every copy.
    MessageEntity base = entity;
    base.to = std::string();
    if (base.type.empty()) base.type = "text";
    for (Destination& destination : Destinations(entity.to)) {
      MessageEntity& copy = out.emplace_back(base);
      copy.to = std::move(destination.to);
      copy.recipient_type = std::move(destination.recipient_type);
    }
  }
  return out;
}

std::vector<PhoneEntry> getPhonesMap(std::string_view to, const MessageEntity& entity) {
  return getPhonesMap(to, entity.recipient_type);
}

std::vector<PhoneEntry> getPhonesMap(std::string_view to, std::string_view recipient_type) {
  std::string type(recipient_type);
  // An empty or unknown type word counts as "individual".
  if (type != "individual" && type != "group" && type != "newsletter") type = "individual";
  std::vector<PhoneEntry> phones;
  for (std::string_view raw : SplitComma(to)) {
    const std::string part = intake::Trimmed(raw);
    std::string address;
    // The suffix is searched in lower case only and anywhere in the part. Addresses that come from
    // Destinations are already lower-cased.
    if (part.find("@g.us") != std::string::npos) {
      type = "group";
      const std::string number = helper::GetPhoneNumberFromStringExtra(part, type);
      if (!number.empty()) address = number + "@g.us";
    } else if (part.find("@newsletter") != std::string::npos) {
      type = "newsletter";
      const std::string number = helper::GetPhoneNumberFromStringExtra(part, type);
      if (!number.empty()) address = number + "@newsletter";
    } else {
      const std::string number = helper::GetPhoneNumberFromString(part);
      if (!number.empty()) address = number + "@s.whatsapp.net";
    }
    if (address.empty()) continue;
    // A repeated address keeps the type word of its first appearance. The search is linear in the
    // addresses found so far.
    const bool seen =
        std::any_of(phones.begin(), phones.end(), [&](const auto& p) { return p.first == address; });
    if (!seen) phones.emplace_back(std::move(address), type);
  }
  return phones;
}

bool PhoneNumberIsValid(const MessageEntity& entity) {
  return PhoneNumberIsValid(entity.to, entity.recipient_type);
}

// Counts only the first unbroken run of digits: "62812-3456789" counts as 5 and fails, although it
// holds 12 digits. Numbers from Destinations are bare digits, so there the whole number is
// measured.
bool PhoneNumberIsValid(std::string_view to, std::string_view recipient_type) {
  if (recipient_type != "individual") return true;
  const auto first = to.find_first_of("0123456789");
  if (first == std::string_view::npos) return false;
  auto end = to.find_first_not_of("0123456789", first);
  // No non-digit after the run means that it reaches the end of the text.
  if (end == std::string_view::npos) end = to.size();
  const std::size_t digits = end - first;
  return digits >= kMinIndividualDigits && digits <= kMaxIndividualDigits;
}

// Example: "Promo  Mei!" with two blanks becomes "promo--mei!", the run stops at "!" and leaves
// "promo--mei", and collapsing gives "promo-mei". Characters before the first usable one are
// skipped; everything after the run is lost.
std::string GenerateTag(std::string_view tag) {
  logger::Log("Tag", tag);
  std::string text = Lower(tag);
  std::replace(text.begin(), text.end(), ' ', '-');
  const auto first = std::find_if(text.begin(), text.end(), IsTagChar);
  std::string run(first, std::find_if_not(first, text.end(), IsTagChar));
  std::string collapsed;
  for (std::size_t i = 0; i < run.size(); ++i) {
    collapsed += run[i];
    if (run[i] == '-' && i + 1 < run.size() && run[i + 1] == '-') ++i;  // one pass: "---" keeps "--"
  }
  if (collapsed.empty()) return helper::RandomStringWithLength(kRandomTagChars);
  return collapsed.substr(0, kMaxTagChars);
}

}  // namespace zelvora::appserver::api::messagev2
