// tests/unit/intake/rules_test.cpp: the pure rules of the intake (destinations, send dates, attachment
// types, field checks, reply shapes), table-driven without a server.
#include <gtest/gtest.h>

#include "modules/appserver/api/message/delete_request.hpp"
#include "modules/intake/attachment_rules.hpp"
#include "modules/intake/intake_reply.hpp"
#include "modules/intake/recipient_rules.hpp"
#include "modules/intake/send_time.hpp"
#include "modules/intake/validation.hpp"

namespace message = zelvora::appserver::api::message;
namespace intake = zelvora::intake;

namespace {

// Calls the intake's pure functions directly and compares what they return, with no server or
// database behind them. Where a rule has many inputs, a case struct, a parameterized test and a
// table of values work together, so a new example is one more row. The remaining tests state their
// inputs inline, and some change one input object step by step, so their lines depend on order.
// Reply bodies are compared as exact text, which makes key order and whitespace part of the
// expectation.
struct JidCase {
  const char* number;
  const char* jid;
};
class NomorponselToJid : public ::testing::TestWithParam<JidCase> {};
TEST_P(NomorponselToJid, PicksTheServerByShape) {
  EXPECT_EQ(intake::nomorponselToJid(GetParam().number), GetParam().jid);
}
// A hyphen selects g.us. Without one, the length of 18 and the leading 12 must both hold: 17
// digits starting with 12, or 18 digits starting with 62, go to s.whatsapp.net.
INSTANTIATE_TEST_SUITE_P(
    Numbers, NomorponselToJid,
    ::testing::Values(JidCase{"6281234567890", "6281234567890@s.whatsapp.net"},
                      JidCase{"62812-1600000000", "62812-1600000000@g.us"},              // older group id
                      JidCase{"120363012345678901", "120363012345678901@g.us"},          // 18, starts 12
                      JidCase{"12036301234567890", "12036301234567890@s.whatsapp.net"},  // only 17
                      JidCase{"620363012345678901", "620363012345678901@s.whatsapp.net"}));

struct RecipientCase {
  const char* recipient;
  bool form_valid, form_group;
  bool adapter_valid, adapter_group;
  bool bulk_valid;
};
class RecipientRules : public ::testing::TestWithParam<RecipientCase> {};
TEST_P(RecipientRules, ClassifyAndBound) {
  const auto& c = GetParam();
  const auto form = intake::CheckFormRecipient(c.recipient);
  EXPECT_EQ(form.valid, c.form_valid) << "form: " << c.recipient;
  EXPECT_EQ(form.is_group, c.form_group) << "form: " << c.recipient;
  const auto adapter = intake::CheckAdapterRecipient(c.recipient);
  EXPECT_EQ(adapter.valid, c.adapter_valid) << "adapter: " << c.recipient;
  EXPECT_EQ(adapter.is_group, c.adapter_group) << "adapter: " << c.recipient;
  EXPECT_EQ(intake::CheckBulkRecipient(c.recipient).valid, c.bulk_valid) << "bulk: " << c.recipient;
}
// The bulk column follows length alone: the 19 characters of "not an address g.us" pass, while 7
// digits, 21 digits and the 23 characters of the full group address fail. The hyphenated
// "62812-3456-7890" shows the split best: refused by the form, a group for adapters, valid for
// bulk.
INSTANTIATE_TEST_SUITE_P(
    Destinations, RecipientRules,
    ::testing::Values(
        // recipient                       form         adapter      bulk
        RecipientCase{"6281234567890", true, false, true, false, true},
        RecipientCase{"+6281234567890", true, false, true, false, true},
        RecipientCase{"1234567", false, false, false, false, false},  // 7 digits
        RecipientCase{"12345678", true, false, true, false, true},    // 8 digits: the lower bound
        RecipientCase{"", false, false, false, false, false},
        RecipientCase{"0812345678", false, false, false, false, true},        // E.164 needs a first digit 1-9
        RecipientCase{"6281234567890123", false, false, false, false, true},  // 16 digits: too long for E.164
        RecipientCase{"62812-3456-7890", false, false, true, true, true},     // hyphens: a group for adapters
        RecipientCase{"120363012345678901", true, true, false, false, true},  // new group number
        RecipientCase{"120363012345678901@g.us", true, true, false, false, false},
        RecipientCase{"x@g.us", false, true, false, false, false},  // too short
        RecipientCase{"not an address g.us", false, true, false, false, true},
        RecipientCase{"123456789012345678901", true, true, false, false, false}));

// The optional keeps a refused text apart from the valid result 0, which the 1970 row produces.
struct DateCase {
  const char* text;
  std::optional<std::int64_t> unix_seconds;
};
class SendDate : public ::testing::TestWithParam<DateCase> {};
TEST_P(SendDate, ReadsOnlyTheExactLayoutAsUtc) {
  EXPECT_EQ(intake::ParseSendDate(GetParam().text), GetParam().unix_seconds) << GetParam().text;
}
// Midnight UTC on 2030-01-01 is 1893456000, and eight hours add 28800, giving 1893484800; a
// local-time reading would differ by the zone's offset. The refused rows each break one thing,
// such as a day that does not exist, a missing leading zero, a T separator, hour 24 or a trailing
// Z.
INSTANTIATE_TEST_SUITE_P(Texts, SendDate,
                         ::testing::Values(DateCase{"2030-01-01 08:00:00", 1893484800},
                                           DateCase{"1970-01-01 00:00:00", 0},
                                           DateCase{"2024-02-29 23:59:59", 1709251199},  // leap day
                                           DateCase{"2023-02-29 10:00:00", std::nullopt},
                                           DateCase{"2030-1-01 08:00:00", std::nullopt},
                                           DateCase{"2030-01-01T08:00:00", std::nullopt},
                                           DateCase{"2030-01-01 24:00:00", std::nullopt},
                                           DateCase{"2030-01-01 08:00:00Z", std::nullopt},
                                           DateCase{"2030-13-01 08:00:00", std::nullopt},
                                           DateCase{"", std::nullopt}));

// The match is on the exact string, so upper case or an added parameter is enough to refuse a
// type.
TEST(AttachmentRules, ImageTypesAreTheThreeDeclaredOnes) {
  for (const char* type : {"image/jpeg", "image/jpg", "image/png"})
    EXPECT_TRUE(intake::IsAcceptedImageType(type));
  for (const char* type : {"image/gif", "", "IMAGE/PNG", "image/png; x=y", "application/octet-stream"}) {
    EXPECT_FALSE(intake::IsAcceptedImageType(type)) << type;
  }
}

// A type without a known extension gives nullopt rather than an empty string, so callers must test
// the result before using it. An image type is mapped here as well.
TEST(AttachmentRules, DocumentExtensionFollowsTheDeclaredType) {
  EXPECT_EQ(intake::DocumentExtensionForType("application/pdf"), ".pdf");
  EXPECT_EQ(intake::DocumentExtensionForType(
                "application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
            ".docx");
  EXPECT_EQ(intake::DocumentExtensionForType("application/ms-powerpoint"), ".ppt");
  EXPECT_EQ(intake::DocumentExtensionForType("image/png"), ".png");
  EXPECT_EQ(intake::DocumentExtensionForType("application/octet-stream"), std::nullopt);
  EXPECT_EQ(intake::DocumentExtensionForType(""), std::nullopt);
}

// In "dir.v2/readme" the dot belongs to the directory, so there is no extension. The result keeps
// its dot and its original case: "report.final.PDF" gives ".PDF".
TEST(AttachmentRules, FileExtensionIsTakenAfterTheLastSlashAndDot) {
  EXPECT_EQ(intake::FileExtension("report.final.PDF"), ".PDF");
  EXPECT_EQ(intake::FileExtension("dir.v2/readme"), "");
  EXPECT_EQ(intake::FileExtension("noext"), "");
  EXPECT_EQ(intake::FileExtension("a/b/c.docx"), ".docx");
}

struct ExtensionCase {
  const char* configured;
  const char* extension;
  bool allowed;
};
// The configured list is free text, and the extension is given with its leading dot.
class ConfiguredExtensions : public ::testing::TestWithParam<ExtensionCase> {};
TEST_P(ConfiguredExtensions, ListedExtensionsOnly) {
  EXPECT_EQ(intake::DocumentExtensionAllowed(GetParam().configured, GetParam().extension), GetParam().allowed)
      << GetParam().configured << " / " << GetParam().extension;
}
// Commas, spaces, semicolons and bars all separate entries, and case and a leading dot make no
// difference: "pdf; xlsx | csv" admits ".CSV". Entries must match whole, so "pd" does not admit
// ".pdf". An empty extension, a lone dot, or one with a space or line break inside is refused.
INSTANTIATE_TEST_SUITE_P(
    Lists, ConfiguredExtensions,
    ::testing::Values(ExtensionCase{"pdf,docx", ".pdf", true}, ExtensionCase{".pdf .DOCX", ".docx", true},
                      ExtensionCase{"pdf; xlsx | csv", ".CSV", true},
                      ExtensionCase{"pdf,docx", ".exe", false}, ExtensionCase{"pdf,docx", "", false},
                      ExtensionCase{"pdf,docx", ".", false}, ExtensionCase{"pd", ".pdf", false},
                      ExtensionCase{"pdf", ".p df", false}, ExtensionCase{"pdf,", ".pdf\n", false}));

// "5096" gives 5096 * 1024 = 5218304 bytes. "100" is below the floor and is raised to 512 * 1024 =
// 524288, and text that is no number ends at the same floor.
TEST(AttachmentRules, LimitIsKibWithA512Floor) {
  EXPECT_EQ(intake::AttachmentLimitBytes("5096"), 5096 * 1024);
  EXPECT_EQ(intake::AttachmentLimitBytes("100"), 512 * 1024);
  EXPECT_EQ(intake::AttachmentLimitBytes("<nil>"), 512 * 1024);
  EXPECT_EQ(intake::AttachmentLimitBytes(""), 512 * 1024);
}

TEST(FieldChecks, FormIntakeNamesEveryBlankField) {
  intake::inputSendMessage input;
  EXPECT_EQ(intake::Validate(input),
            (intake::FieldErrors{{"DataType", "cannot be blank"}, {"Message", "cannot be blank"}}));
  // Attachment was missing from the first error list because no type was set; choosing "image" is
  // what makes it required.
  input.DataType = "image";
  input.Message = "hi";
  EXPECT_EQ(intake::Validate(input), (intake::FieldErrors{{"Attachment", "cannot be blank"}}));
  input.Attachment = "a.jpg";
  EXPECT_TRUE(intake::Validate(input).empty());
  input.DataType = "document";  // documents report a missing part in the intake itself
  input.Attachment.clear();
  EXPECT_TRUE(intake::Validate(input).empty());
}

// A default-constructed message has an empty recipient list, which counts as blank just like the
// empty text.
TEST(FieldChecks, AdapterNeedsRecipientsAndText) {
  intake::AdapterTextMessage input;
  EXPECT_EQ(intake::Validate(input),
            (intake::FieldErrors{{"Message", "cannot be blank"}, {"PhoneNumber", "cannot be blank"}}));
  input.PhoneNumber = {""};  // one empty element is a list: the recipient check refuses it later
  input.Message = "x";
  EXPECT_TRUE(intake::Validate(input).empty());
}

// Refused recipients do not change the code: it stays 200 and they are listed under "error", while
// queued ones go under "data".
TEST(Replies, IntakeReplyListsOnlyNonEmptyArraysInKeyOrder) {
  intake::IntakeResult result;
  result.message = "An error occured";
  result.queued.push_back({7, "6281234567890", ""});
  result.refused.push_back({0, "1234567", "Phone number format invalid"});
  EXPECT_EQ(intake::IntakeReplyJson(result),
            R"({"code":200,"data":[{"id":7,"phone":"6281234567890","message":""}],)"
            R"("error":[{"id":0,"phone":"1234567","message":"Phone number format invalid"}],)"
            R"("message":"An error occured"})");
  // With nothing queued the "data" key disappears instead of becoming an empty array, and
  // kWhenQueued adds no "wanotif" object.
  result.queued.clear();
  EXPECT_EQ(intake::IntakeReplyJson(result, intake::WanotifStatus::kWhenQueued),
            R"({"code":200,"error":[{"id":0,"phone":"1234567","message":"Phone number format invalid"}],)"
            R"("message":"An error occured"})");
  // The reverse case: one queued entry brings back "data" and adds "wanotif", and the emptied
  // refused list drops "error".
  result.queued.push_back({8, "62812345678", "hi"});
  result.refused.clear();
  result.message = "Success";
  EXPECT_EQ(intake::IntakeReplyJson(result, intake::WanotifStatus::kWhenQueued),
            R"({"code":200,"data":[{"id":8,"phone":"62812345678","message":"hi"}],"message":"Success",)"
            R"("wanotif":{"status":"sent"}})");
}

// The form reply is tab-indented with "error" as a nested object placed last. The other reply is
// compact and carries its errors as JSON text inside a string, so a client has to parse that value
// a second time.
TEST(Replies, ValidationRepliesCarryTheFieldErrors) {
  const intake::FieldErrors errors{{"DataType", "cannot be blank"}};
  EXPECT_EQ(
      intake::FormInvalidReplyJson(errors),
      "{\n\t\"code\": 400,\n\t\"message\": \"Invalid request data\",\n\t\"error\": {\n\t\t\"DataType\": "
      "\"cannot be blank\"\n\t}\n}");
  EXPECT_EQ(intake::ValidationFailedReplyJson({{"Message", "cannot be blank"}}),
            R"({"code":400,"error":"{\"Message\":\"cannot be blank\"}","message":"Validation failed"})");
}

TEST(Replies, PreviewCutsWholeCharacters) {
  EXPECT_EQ(intake::CutToChars(std::string(200, 'a'), 128), std::string(128, 'a'));
  EXPECT_EQ(intake::CutToChars("short", 128), "short");
  std::string accented;
  // The 130 letters take 260 bytes. Cutting at 128 characters leaves 256 bytes, where a cut at 128
  // bytes would leave only 64 letters.
  for (int i = 0; i < 130; ++i) accented += "\xC3\xA9";  // é, two bytes each
  EXPECT_EQ(intake::CutToChars(accented, 128).size(), 256u);
}

// sids and tag are compared only for bodies that parse; in refused rows they are placeholders.
struct DeleteCase {
  const char* body;
  bool ok;
  std::vector<std::string> sids;
  std::string tag;
};
class DeleteBodies : public ::testing::TestWithParam<DeleteCase> {};
TEST_P(DeleteBodies, ParseOrRefuse) {
  const auto parsed = message::ParseDeleteRequest(GetParam().body);
  // This has to be an ASSERT: if a body expected to parse is refused, the test ends here and never
  // reads through an empty result.
  ASSERT_EQ(parsed.ok(), GetParam().ok) << GetParam().body;
  if (!parsed) return;
  EXPECT_EQ(parsed->sids, GetParam().sids);
  EXPECT_EQ(parsed->tag, GetParam().tag);
}
// Elements of "sid" that are not strings are dropped, so ["a",5,{"x":1},"b"] yields a and b, but a
// "sid" that is not an array or a "tag" that is not a string refuses the whole body. A bare null
// is accepted as an empty request, while an empty array, broken JSON and an empty body are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Bodies, DeleteBodies,
    ::testing::Values(DeleteCase{R"({"sid":["a","b"]})", true, {"a", "b"}, ""},
                      DeleteCase{R"({"sid":["a",5,{"x":1},"b"],"tag":"t1"})", true, {"a", "b"}, "t1"},
                      DeleteCase{R"({"tag":""})", true, {}, ""}, DeleteCase{"null", true, {}, ""},
                      DeleteCase{R"({"sid":"a"})", false, {}, ""}, DeleteCase{R"({"tag":3})", false, {}, ""},
                      DeleteCase{"[]", false, {}, ""}, DeleteCase{"{", false, {}, ""},
                      DeleteCase{"", false, {}, ""}));

}  // namespace
