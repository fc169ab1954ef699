// Phone-number normalisation and JID helpers: the per-run trunk rule, comma lists and JID tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper/phone.hpp"

namespace zelvora::helper {
namespace {

// Checks the phone and JID helpers through tables of rows, where each row holds a test name, an
// input and the exact result. NormaliseCase rows also carry the function to call, so one test body
// covers four normalisers and their differences. The later tables cover splitting a destination
// list, cutting the server part off a JID, and deciding whether a text is a JID. The tests share
// no state and can run in any order; to add a case, add a row with a new name.
struct NormaliseCase {
  // Becomes the last part of the test's name, so it has to be unique within its table and made of
  // ASCII letters and digits.
  const char* name;
  // A plain function pointer: a helper that needs a second argument gets a one-argument wrapper
  // below.
  std::string (*function)(std::string_view);
  std::string input;
  std::string expected;
};

std::string ExtraAsGroup(std::string_view text) {
  return GetPhoneNumberFromStringExtra(text, "group");
}
std::string ExtraAsIndividual(std::string_view text) {
  return GetPhoneNumberFromStringExtra(text, "individual");
}
// Passes the type with a capital G, which is not taken as "group": the hyphen is dropped as for an
// individual, and "0812-16" gives "6281216".
std::string ExtraAsGroupUpperCase(std::string_view text) {
  return GetPhoneNumberFromStringExtra(text, "Group");
}

class Normalise : public ::testing::TestWithParam<NormaliseCase> {};

TEST_P(Normalise, GivesTheExpectedDigits) {
  EXPECT_EQ(GetParam().function(GetParam().input), GetParam().expected) << "input: " << GetParam().input;
}

// A leading 0 becomes 62 once per run of digits, not once per text: in "021-0123" the runs 021 and
// 0123 give 6221 and 62123, joined to "622162123". What ends a run depends on the function. A
// hyphen ends it for GetPhoneNumberFromString but is kept for groups, and clearInputPhone keeps
// commas inside a run, so "0812,0813" changes its first number only, while the blank in "0812,
// 0813" starts a new run and both change. GetNumberFromString has no trunk rule.
INSTANTIATE_TEST_SUITE_P(
    Table, Normalise,
    ::testing::Values(
        NormaliseCase{"PhoneEmpty", GetPhoneNumberFromString, "", ""},
        NormaliseCase{"PhonePlusCountryCode", GetPhoneNumberFromString, "+62 812-3456-7890", "6281234567890"},
        NormaliseCase{"PhoneSpaces", GetPhoneNumberFromString, "0812 3456 7890", "6281234567890"},
        NormaliseCase{"PhoneTrunkPerRun", GetPhoneNumberFromString, "021-0123", "622162123"},
        NormaliseCase{"PhoneHyphenSecondRunKept", GetPhoneNumberFromString, "0812-3456", "628123456"},
        NormaliseCase{"PhoneBracketedTrunk", GetPhoneNumberFromString, "(0)812", "62812"},
        NormaliseCase{"PhoneLoneZero", GetPhoneNumberFromString, "0", "62"},
        NormaliseCase{"PhoneNoDigits", GetPhoneNumberFromString, "abc", ""},
        // Arabic-Indic digits are not ASCII digits: they separate runs and are dropped.
        NormaliseCase{"PhoneOtherScriptDigits", GetPhoneNumberFromString, "08\u0661\u06622",
                      "628"
                      "2"},
        NormaliseCase{"ExtraGroupKeepsHyphen", ExtraAsGroup, "0812-1600000000@g.us", "62812-1600000000"},
        NormaliseCase{"ExtraGroupKeepsSlash", ExtraAsGroup, "12/34", "12/34"},
        NormaliseCase{"ExtraIndividual", ExtraAsIndividual, "0812-1600000000@g.us", "628121600000000"},
        NormaliseCase{"ExtraTypeIsCaseSensitive", ExtraAsGroupUpperCase, "0812-16", "6281216"},
        NormaliseCase{"NumberNoTrunkRule", GetNumberFromString, "0812 abc 34", "081234"},
        NormaliseCase{"NumberHyphen", GetNumberFromString, "0812-3456", "08123456"},
        NormaliseCase{"ClearKeepsCommaList", clearInputPhone, "0812,0813", "62812,0813"},
        NormaliseCase{"ClearSpaceEndsRun", clearInputPhone, "0812, 0813", "62812,62813"},
        NormaliseCase{"ClearDropsOthers", clearInputPhone, "+62 (812) 34/5-6", "6281234/5-6"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ListCase {
  const char* name;
  std::string raw;
  // The order counts: pieces are compared in the order of their first appearance.
  std::vector<std::string> expected;
};

class RequestDestinations : public ::testing::TestWithParam<ListCase> {};

TEST_P(RequestDestinations, SplitTrimDeduplicate) {
  EXPECT_EQ(ReqGetPhoneNumber(GetParam().raw), GetParam().expected) << "raw: " << GetParam().raw;
}

// The trunk rule works on the whole text before duplicates are dropped, so "0812, 0813, 0812"
// becomes 62812, 62813, 62812 and then two entries. Empty pieces between commas are skipped, and
// ",," gives an empty list. Text with no usable character gives one empty string instead, so a
// caller can't take a non-empty list as proof of a number.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestDestinations,
    ::testing::Values(ListCase{"SpacedListWithDuplicate", "0812, 0813, 0812", {"62812", "62813"}},
                      ListCase{"UnspacedListTrunkOnFirstOnly", "0812,0813", {"62812", "0813"}},
                      ListCase{"NoUsableCharacters", "abc", {""}}, ListCase{"EmptyInput", "", {""}},
                      ListCase{"TwoCommasOnly", ",,", {}},
                      ListCase{"EmptyPiecesSkipped", "0812,,0813,", {"62812", "0813"}},
                      ListCase{"OldGroupIdsKeepMarks", "0812-16, 12/3", {"62812-16", "12/3"}},
                      ListCase{"OrderKept", "3,1,2,1", {"3", "1", "2"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct WidCase {
  const char* name;
  std::string jid;
  std::string expected;
};

class PhoneFromWid : public ::testing::TestWithParam<WidCase> {};

TEST_P(PhoneFromWid, StripsOnlyTheKnownServers) {
  EXPECT_EQ(GetPhoneFromWID(GetParam().jid), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PhoneFromWid,
    ::testing::Values(WidCase{"Individual", "6281234@s.whatsapp.net", "6281234"},
                      WidCase{"Group", "120363012345678901@g.us", "120363012345678901"},
                      WidCase{"DevicePartKept", "6281234:12@s.whatsapp.net", "6281234:12"},
                      WidCase{"NewsletterUnchanged", "1203630@newsletter", "1203630@newsletter"},
                      WidCase{"PlusKept", "+6281234@s.whatsapp.net", "+6281234"},
                      WidCase{"OnlyFirstOccurrence", "1@g.us@g.us", "1@g.us"}),
    [](const auto& info) { return std::string(info.param.name); });

struct JidCase {
  const char* name;
  std::string text;
  bool expected;
};

class JidFormat : public ::testing::TestWithParam<JidCase> {};

TEST_P(JidFormat, AcceptsOnlyNumericIndividualOrGroupJids) {
  EXPECT_EQ(IsJIDFormat(GetParam().text), GetParam().expected) << "text: " << GetParam().text;
}

// The user part must read as a signed 64-bit number: 9223372036854775807 passes, one more fails,
// and so do twenty digits. That is why a leading plus is accepted while a hyphenated group id, a
// device part and an empty user part are not.
INSTANTIATE_TEST_SUITE_P(
    Table, JidFormat,
    ::testing::Values(JidCase{"Individual", "6281234567890@s.whatsapp.net", true},
                      JidCase{"Group", "120363012345678901@g.us", true},
                      JidCase{"HyphenatedGroup", "62812-1600000000@g.us", false},
                      JidCase{"NoServer", "6281234", false},
                      JidCase{"OrdinaryEmail", "ana@example.com", false},
                      JidCase{"TwentyDigitsIndividual", "12345678901234567890@s.whatsapp.net", false},
                      JidCase{"TwentyDigitsGroup", "12345678901234567890@g.us", false},
                      JidCase{"Int64Max", "9223372036854775807@s.whatsapp.net", true},
                      JidCase{"PastInt64Max", "9223372036854775808@s.whatsapp.net", false},
                      JidCase{"PlusSign", "+6281234@s.whatsapp.net", true},
                      JidCase{"DevicePart", "6281234:3@s.whatsapp.net", false},
                      JidCase{"Newsletter", "1203630@newsletter", false},
                      JidCase{"EmptyUserPart", "@s.whatsapp.net", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvora::helper
