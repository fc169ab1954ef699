// app/helper/phone.cpp: run normalisation of phone input and the JID helpers.
#include "helper/phone.hpp"

#include <charconv>
#include <cstdint>

#include "helper/textshape.hpp"
#include "modules/logger/console.hpp"

namespace zelvora::helper {
namespace {

// Reduces free-form phone input to its accepted characters by copying runs of them and dropping
// whatever lies between, and also strips and tests JIDs. The public number functions differ only
// in the character class and trunk rule they hand to JoinRuns; ReqGetPhoneNumber then splits the
// joined text at commas. IsJIDFormat checks the address shape and server first, then strips the
// server and requires an integer. Nothing is kept between calls, and the one side effect is a log
// line.
constexpr std::string_view kTrunkPrefix = "0";
constexpr std::string_view kCountryCode = "62";  // Indonesia; there is no setting for another one

enum class TrunkRule { kApply, kKeep };

bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsDigitOrGroupMark(char c) {
  return IsAsciiDigit(c) || c == '/' || c == '-';
}
bool IsDigitOrListMark(char c) {
  return IsDigitOrGroupMark(c) || c == ',';
}

// Joins the maximal runs of characters accepted by `in_class`, each run with the trunk rule applied on its
// own when asked: a run starting with "0" has that "0" replaced by "62".
template <typename CharClass>
std::string JoinRuns(std::string_view text, CharClass in_class, TrunkRule rule) {
  std::string out;
  out.reserve(text.size() + 2);
  std::size_t i = 0;
  while (i < text.size()) {
    if (!in_class(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && in_class(text[end])) ++end;
    std::string_view run = text.substr(i, end - i);
    // Looks only at the start of the run, so "62812", which already has the country code, passes
    // unchanged, while "0812" becomes "62" plus "812".
    if (rule == TrunkRule::kApply && run.starts_with(kTrunkPrefix)) {
      out += kCountryCode;
      run.remove_prefix(kTrunkPrefix.size());
    }
    out += run;
    i = end;
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

void EraseFirst(std::string& s, std::string_view what) {
  if (const auto at = s.find(what); at != std::string::npos) s.erase(at, what.size());
}

// A signed 64-bit decimal integer: optional "+" or "-", then one or more ASCII digits, within range.
bool IsInt64(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Also keeps s.front() below valid, because an empty s leaves digits empty.
  if (digits.empty()) return false;
  // Rejects a second sign: "+-5" has lost its "+" by now, and from_chars would accept the
  // remaining "-5".
  for (char c : digits) {
    if (!IsAsciiDigit(c)) return false;
  }
  const std::string_view number = s.front() == '+' ? digits : s;  // from_chars reads "-" but not "+"
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Digits alone are not enough: 9223372036854775808 is one past the largest value, so ec reports
  // a range error and the answer is false.
  return ec == std::errc{} && end == number.data() + number.size();
}

}  // namespace

std::string GetNumberFromString(std::string_view text) {
  return JoinRuns(text, IsAsciiDigit, TrunkRule::kKeep);
}

std::string GetPhoneNumberFromString(std::string_view text) {
  return JoinRuns(text, IsAsciiDigit, TrunkRule::kApply);
}

std::string GetPhoneNumberFromStringExtra(std::string_view text, std::string_view recipient_type) {
  if (recipient_type == "group") return JoinRuns(text, IsDigitOrGroupMark, TrunkRule::kApply);
  return GetPhoneNumberFromString(text);
}

std::string clearInputPhone(std::string_view text) {
  return JoinRuns(text, IsDigitOrListMark, TrunkRule::kApply);
}

std::vector<std::string> ReqGetPhoneNumber(std::string_view raw) {
  const std::string cleared = clearInputPhone(raw);
  const std::string_view all = cleared;
  if (all.find(',') == std::string_view::npos) return {std::string(TrimSpace(all))};

  std::vector<std::string> out;
  std::size_t start = 0;
  // With "<=" a trailing comma yields one last empty piece, which counts as seen and is dropped.
  // For "62811,62811," start goes 0, 6, 12 and then 13, and only one "62811" is kept.
  while (start <= all.size()) {
    const auto comma = all.find(',', start);
    const auto end = comma == std::string_view::npos ? all.size() : comma;
    const std::string_view piece = TrimSpace(all.substr(start, end - start));
    bool seen = piece.empty();
    for (const auto& taken : out) seen = seen || taken == piece;
    if (!seen) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

std::string GetPhoneFromWID(std::string_view jid) {
  std::string out(jid);
  EraseFirst(out, kIndividualServer);
  EraseFirst(out, kGroupServer);
  return out;
}

bool IsJIDFormat(std::string_view text) {
  if (!IsEmailAddress(text)) return false;
  if (text.find(kIndividualServer) == std::string_view::npos &&
      text.find(kGroupServer) == std::string_view::npos) {
    return false;
  }
  // A device part survives the stripping, so "62812:3" would be left and its colon fails IsInt64.
  const std::string user = GetPhoneFromWID(text);
  logger::Log("jid", user);
  return IsInt64(user);
}

}  // namespace zelvora::helper
