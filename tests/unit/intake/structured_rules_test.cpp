// tests/unit/intake/structured_rules_test.cpp: reading structured send requests, their recipients, tags
// and the stored payload, without a server.
#include <gtest/gtest.h>

#include "modules/appserver/api/messagev2/delivery_payload.hpp"
#include "modules/appserver/api/messagev2/message_entity.hpp"
#include "modules/appserver/api/messagev2/recipients.hpp"
#include "modules/utils/text_sanitize.hpp"

namespace v2 = zelvora::appserver::api::messagev2;

namespace {

// Covers the handling of a structured send request step by step, with no server or database. A
// JSON body is parsed into message entities, PreNormalize turns those into one entity per usable
// recipient, and the phone helpers derive addresses and judge numbers. Further tests pin the
// generated tag, the payload and metadata taken from an entity, and the exact reply text. The last
// group checks markup removal from text fields. The tests share no state: each builds its own
// entities, so they can run in any order.
struct BodyCase {
  const char* body;
  const char* error;  // nullptr: parses
  // Compared only when error is null, so rows that expect an error leave it at 0.
  std::size_t count;
};
class MessageBodies : public ::testing::TestWithParam<BodyCase> {};
TEST_P(MessageBodies, ParseOrNameTheShape) {
  const auto parsed = v2::ParseMessageBody(GetParam().body);
  // Without the two branches a refused body would be asked for its size; each ASSERT ends the test
  // before a missing result is used.
  if (GetParam().error) {
    ASSERT_FALSE(parsed.ok()) << GetParam().body;
    EXPECT_EQ(parsed.error().text, GetParam().error);
  } else {
    ASSERT_TRUE(parsed.ok()) << GetParam().body;
    EXPECT_EQ(parsed->size(), GetParam().count);
  }
}
// The error text depends on how the body starts, not on where it breaks: a cut-off object is
// reported as single and a cut-off array as bulk. Leading blanks before the bracket do not matter.
// One bad element, like the 5 after a good object, refuses the whole array. Values are not
// converted, so a numeric "to" fails, while unknown members are ignored and a bare null still
// counts as one message.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MessageBodies,
    ::testing::Values(BodyCase{R"({"to":"6281234567890","text":{"body":"hi"}})", nullptr, 1},
                      BodyCase{R"(  [{"to":"1"},{"to":"2"}])", nullptr, 2}, BodyCase{"[]", nullptr, 0},
                      BodyCase{"null", nullptr, 1}, BodyCase{R"({"unknown":{"x":[1,2]}})", nullptr, 1},
                      BodyCase{R"({"to":6281234567890})", "Failed parsing single message", 0},
                      BodyCase{R"({"priority":300})", "Failed parsing single message", 0},
                      BodyCase{R"({"priority":1.5})", "Failed parsing single message", 0},
                      BodyCase{R"({"unique":"yes"})", "Failed parsing single message", 0},
                      BodyCase{R"({"variables":{"a":1}})", "Failed parsing single message", 0},
                      BodyCase{R"({"text":"hi"})", "Failed parsing single message", 0},
                      BodyCase{R"({"image":{"raw":["x"]}})", "Failed parsing single message", 0},
                      BodyCase{R"("just text")", "Failed parsing single message", 0},
                      BodyCase{R"({"to":"1")", "Failed parsing single message", 0},
                      BodyCase{R"([{"to":"1"},5])", "Failed parsing bulk message", 0},
                      BodyCase{R"([{"to":"1"})", "Failed parsing bulk message", 0}));

TEST(MessageBodies, ReadsEveryMember) {
  const auto parsed = v2::ParseMessageBody(R"({"to":"0812","type":"image","date":"2030-01-01 08:00:00",
    "unique":true,"tag":"Promo","priority":-3,"context":"ctx","quote":"q1","has_var":true,
    "variables":{"name":"Ani","empty":null},"hook":{"webhook_url":"https://h/x","header":{"X-K":"v"}},
    "image":{"id":"m1","link":"https://l","raw":"data:","caption":"cap"},
    "document":{"filename":"report"},"interactive":{"type":"button"}})");
  // Has to stop the test here, since front() below needs a parsed, non-empty list.
  ASSERT_TRUE(parsed.ok());
  const auto& e = parsed->front();
  EXPECT_EQ(e.to, "0812");
  EXPECT_EQ(e.type, "image");
  EXPECT_TRUE(e.unique);
  EXPECT_EQ(e.priority, -3);
  EXPECT_TRUE(e.has_var);
  // A null variable keeps its name and becomes an empty string, whereas a number in the same place
  // refuses the body, as the table above shows.
  EXPECT_EQ(e.variables, (v2::StringMap{{"name", "Ani"}, {"empty", ""}}));
  EXPECT_EQ(e.hook.header, (v2::StringMap{{"X-K", "v"}}));
  EXPECT_EQ(e.image.caption, "cap");
  EXPECT_EQ(e.document.filename, "report");
  EXPECT_EQ(e.interactive["type"], "button");
}

// The two secrets are treated differently: api_key disappears as a whole member, while a header
// keeps its name and only its value turns into ***. Both hold for single and bulk bodies.
TEST(MessageBodies, LoggedBodyLeavesOutTheApiKeyAndHeaderValues) {
  EXPECT_EQ(v2::BodyForLog(R"({"api_key":"secret","to":"1"})"), R"({"to":"1"})");
  EXPECT_EQ(v2::BodyForLog(R"([{"api_key":"secret"},{"to":"2"}])"), R"([{},{"to":"2"}])");
  EXPECT_EQ(v2::BodyForLog(R"({"hook":{"header":{"X-K":"v"}},"to":"3"})"),
            R"({"hook":{"header":{"X-K":"***"}},"to":"3"})");
  EXPECT_EQ(v2::BodyForLog(R"([{"to":"4"},{"hook":{"header":{"A":"b"}}}])"),
            R"([{"to":"4"},{"hook":{"header":{"A":"***"}}}])");
  // A body that cannot be parsed cannot be masked member by member, so only its length is logged:
  // the text here is 19 bytes long.
  EXPECT_EQ(v2::BodyForLog(R"({"api_key":"secret")"), "(not JSON, 19 bytes)");
  // Long bodies are cut: 100000 characters of raw data must come out as fewer than 2100 bytes.
  EXPECT_LT(v2::BodyForLog(R"({"raw":")" + std::string(100000, 'A') + R"("})").size(), 2100u);
}

// Sets recipient and type alone; passing no type leaves it empty, which lets the tests see the
// default being filled in.
v2::MessageEntity To(std::string to, std::string type = "") {
  v2::MessageEntity entity;
  entity.to = std::move(to);
  entity.type = std::move(type);
  return entity;
}

// Six comma-separated parts give five entities, in input order: 12345678 is too short, and the
// second entity has no recipient at all. The first part loses blanks and dashes and its leading 0
// becomes 62, giving 6281234567890. The last part ends up as the same number and is kept, so
// duplicates are not merged. The group suffix comes out in lower case.
TEST(PreNormalize, OneEntityPerUsableRecipient) {
  const auto out = v2::PreNormalize({To(" 0812-3456-7890 , 12345678, 120363012345678901@G.US,x@newsletter,"
                                        "abc@newsletter, 62 812 3456 7890"),
                                     To("", "image")});
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : out) {
    got.emplace_back(e.to, e.recipient_type);
    // The input type was empty, so "text" comes from PreNormalize.
    EXPECT_EQ(e.type, "text");
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"6281234567890", "individual"},
                                                                   {"120363012345678901@g.us", "group"},
                                                                   {"x@newsletter", "newsletter"},
                                                                   {"abc@newsletter", "newsletter"},
                                                                   {"6281234567890", "individual"}}));
}

// Eight digits are still too few, counted after cleaning: 0812 345 stays short even with its 0
// replaced, as 62812345.
TEST(PreNormalize, ShortNumbersAreDropped) {
  EXPECT_TRUE(v2::PreNormalize({To("12345678"), To("0812 345"), To("")}).empty());
  // 9 characters but only 8 digits once the blanks go.
  EXPECT_TRUE(v2::PreNormalize({To("1234 5678")}).empty());
}

TEST(PhonesMap, AddressesByKind) {
  v2::MessageEntity entity;
  // A meaningless kind on the entity shows that the result's kind is taken from the address
  // itself.
  entity.recipient_type = "bogus";
  // The leading 0 becomes 62 in front of a group suffix too, and the dash inside the group id
  // stays.
  EXPECT_EQ(v2::getPhonesMap("0812-1600000000@g.us", entity),
            (std::vector<v2::PhoneEntry>{{"62812-1600000000@g.us", "group"}}));
  EXPECT_EQ(v2::getPhonesMap("+62 812 3456 7890", entity),
            (std::vector<v2::PhoneEntry>{{"6281234567890@s.whatsapp.net", "individual"}}));
  EXPECT_EQ(v2::getPhonesMap("120363@newsletter", entity),
            (std::vector<v2::PhoneEntry>{{"120363@newsletter", "newsletter"}}));
  // With neither digits nor a known suffix the answer is an empty list.
  EXPECT_TRUE(v2::getPhonesMap("abc", entity).empty());
}

// For individuals the accepted length lies between the tested edges: 8 digits fail, 11 and 17
// pass, 18 fail.
TEST(PhoneNumberIsValid, FirstDigitRunOfIndividualsOnly) {
  v2::MessageEntity entity;
  entity.recipient_type = "individual";
  for (auto [to, valid] : std::vector<std::pair<std::string, bool>>{{"62812345678", true},
                                                                    {"62812345", false},
                                                                    {"123456789012345678", false},
                                                                    {"12345678901234567", true},
                                                                    {"", false}}) {
    entity.to = to;
    EXPECT_EQ(v2::PhoneNumberIsValid(entity), valid) << to;
  }
  // A group skips the length rule: its single digit would be far too short for an individual.
  entity.recipient_type = "group";
  entity.to = "1@g.us";
  EXPECT_TRUE(v2::PhoneNumberIsValid(entity));
}

TEST(GenerateTag, NormalisesOrFallsBackToRandom) {
  EXPECT_EQ(v2::GenerateTag("Promo Akhir Tahun!"), "promo-akhir-tahun");
  EXPECT_EQ(v2::GenerateTag("a---b"), "a--b");  // one collapsing pass
  // A slash survives, and the leading exclamation marks vanish without leaving a dash behind.
  EXPECT_EQ(v2::GenerateTag("!!batch/2024 x"), "batch/2024-x");
  // The 30 characters are cut to 24, which ends the tag at x.
  EXPECT_EQ(v2::GenerateTag("abcdefghijklmnopqrstuvwxyz0123"), "abcdefghijklmnopqrstuvwx");
  // "!!!" cleans down to nothing and so is treated like an empty tag: both get 16 lower-case hex
  // digits.
  for (const char* tag : {"", "!!!"}) {
    const std::string generated = v2::GenerateTag(tag);
    EXPECT_EQ(generated.size(), 16u) << tag;
    EXPECT_EQ(generated.find_first_not_of("0123456789abcdef"), std::string::npos) << generated;
  }
  // A constant fallback would pass the checks above but fail this one.
  EXPECT_NE(v2::GenerateTag(""), v2::GenerateTag(""));
}

TEST(DeliveryPayload, PayloadAndMetadataFollowTheEntity) {
  v2::MessageEntity entity;
  // Variables and header that were never set are written as null, not as an empty object, and the
  // other members still appear with empty strings.
  EXPECT_EQ(v2::GenericPayloadJson(entity),
            R"({"context_id":"","variables":null,"hook":{"webhook_url":"","header":null}})");
  EXPECT_TRUE(v2::DeliveryMetadata(entity).empty());
  entity.context = "order-9";
  entity.quote = "ABCD";
  entity.has_var = true;
  // Given as b then a, but expected as a then b in both outputs below, so the JSON text does not
  // depend on insertion order.
  entity.variables = v2::StringMap{{"b", "2"}, {"a", "1"}};
  entity.hook.webhook_url = "https://hook";
  entity.hook.header = v2::StringMap{{"X-Key", "k"}};
  EXPECT_EQ(v2::GenericPayloadJson(entity),
            R"({"context_id":"order-9","variables":{"a":"1","b":"2"},)"
            R"("hook":{"webhook_url":"https://hook","header":{"X-Key":"k"}}})");
  // Metadata and payload carry different parts of the entity: quote and has_var appear only here,
  // the hook only in the payload. Each entry names its value's type, and the list is compared in
  // order.
  EXPECT_EQ(v2::DeliveryMetadata(entity),
            (std::vector<v2::DeliveryMeta>{{"context_id", "order-9", "string"},
                                           {"quote", "ABCD", "string"},
                                           {"has_var", "true", "bool"},
                                           {"variables", R"({"a":"1","b":"2"})", "string"}}));
  // A map that is set but empty counts like one that was never set, leaving context_id, quote and
  // has_var.
  entity.variables = v2::StringMap{};
  EXPECT_EQ(v2::DeliveryMetadata(entity).size(), 3u);  // empty variables are not stored
}

TEST(DeliveryPayload, ReplyShapes) {
  EXPECT_EQ(v2::SentReplyJson({{"abc", "text", "62812@s.whatsapp.net", "individual", "t1"}}),
            R"({"code":200,"messages":[{"id":"abc","type":"text","to":"62812@s.whatsapp.net",)"
            R"("recipient_type":"individual","tag":"t1"}]})");
  // A caller's tag may hold anything JSON can: escaped as any JSON text, entries comma-separated.
  EXPECT_EQ(v2::SentReplyJson({{"a", "text", "1@s.whatsapp.net", "individual", "q\"b\\s\n\x01é"},
                               {"b", "image", "2@g.us", "group", ""}}),
            R"({"code":200,"messages":[{"id":"a","type":"text","to":"1@s.whatsapp.net",)"
            R"("recipient_type":"individual","tag":"q\"b\\s\n\u0001é"},)"
            R"({"id":"b","type":"image","to":"2@g.us","recipient_type":"group","tag":""}]})");
  EXPECT_EQ(v2::NothingQueuedReplyJson(), R"({"code":400,"errors":{"message":"Invalid input message"}})");
}

}  // namespace

namespace {

struct SanitizeCase {
  const char* input;
  const char* output;
};
// Input and expected output are C strings, so no case can contain a zero byte.
class SanitizeText : public ::testing::TestWithParam<SanitizeCase> {};
TEST_P(SanitizeText, KeepsTextDropsMarkup) {
  EXPECT_EQ(zelvora::utils::SanitizeTextField(GetParam().input), GetParam().output) << GetParam().input;
}
// Tags go and the text between them stays, except for script and style, whose content goes too.
// Entities are decoded, so the result can contain a bare < or & and is plain text, not HTML. A <
// followed by a blank is no tag, which keeps "1 < 2 > 0" whole.
INSTANTIATE_TEST_SUITE_P(
    Texts, SanitizeText,
    ::testing::Values(SanitizeCase{"plain *bold* _it_ 100%", "plain *bold* _it_ 100%"},
                      SanitizeCase{"<b>Hi</b> &amp; bye", "Hi & bye"},
                      SanitizeCase{"a<script>alert(1)</script>b<style>p{}</style>c", "abc"},
                      SanitizeCase{"<a href=\"javascript:x\" onclick=\"y\">link</a>", "link"},
                      SanitizeCase{"line1\nline2 &lt;3 &#x1F600;", "line1\nline2 <3 \xF0\x9F\x98\x80"},
                      SanitizeCase{"1 < 2 > 0", "1 < 2 > 0"}, SanitizeCase{"<!-- hidden -->shown", "shown"},
                      SanitizeCase{"", ""}));

}  // namespace
