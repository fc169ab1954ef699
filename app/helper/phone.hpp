// app/helper/phone.hpp: phone numbers and WhatsApp addresses (JIDs).
// Every path that accepts a destination (send APIs, vendor adapters, auto-responder, number check) and every
// path that shows one goes through these functions, so the normalisation rules live only here.
//
// Normalisation works on runs: the maximal sequences of characters from a function's character class,
// taken left to right. Each run that starts with the trunk prefix "0" gets that "0" replaced by the
// country code "62" (there is no setting for another country), then the runs are joined with nothing in
// between. The trunk rule therefore applies per run, not per number: "0812-3456" gives "628123456".
// Pure functions: no state, no errors. Thread: any.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvora::helper {

inline constexpr std::string_view kIndividualServer = "@s.whatsapp.net";
inline constexpr std::string_view kGroupServer = "@g.us";
inline constexpr std::string_view kNewsletterServer = "@newsletter";

// All ASCII digits of the text, in order, without the trunk rule ("0812 abc 34" -> "081234").
std::string GetNumberFromString(std::string_view text);

// Runs of ASCII digits, trunk rule per run ("+62 812-3456" -> "628123456", "021-0123" -> "622162123").
std::string GetPhoneNumberFromString(std::string_view text);

// As GetPhoneNumberFromString; when recipient_type is exactly "group" the runs may also hold "/" and "-",
// which keeps the older group id form ("0812-16000@g.us" -> "62812-16000").
std::string GetPhoneNumberFromStringExtra(std::string_view text, std::string_view recipient_type);

// Runs of digits, ",", "/" and "-" with the trunk rule per run: keeps comma lists for ReqGetPhoneNumber.
std::string clearInputPhone(std::string_view text);

// The raw destination parameter of a request as a list: normalised by clearInputPhone, split at ",",
// trimmed, empties and exact duplicates dropped, input order kept. Input without a comma always gives
// exactly one element, even when it is empty ("abc" -> {""}); ",," gives no element.
std::vector<std::string> ReqGetPhoneNumber(std::string_view raw);

// The JID without its first "@s.whatsapp.net", then without its first "@g.us"; a device part or an
// "@newsletter" suffix stays.
std::string GetPhoneFromWID(std::string_view jid);

// True when the text is an e-mail-shaped individual or group JID whose user part is a signed 64-bit
// decimal integer. Older hyphenated group ids are not JIDs here. Logs "jid <user part>" on the way.
bool IsJIDFormat(std::string_view text);

}  // namespace zelvora::helper
