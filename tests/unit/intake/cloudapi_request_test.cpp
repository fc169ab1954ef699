// tests/unit/intake/cloudapi_request_test.cpp: Cloud API send bodies into our intake's message, the Cloud
// error object and the webhook signature, without a server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "modules/cloudapi/cloudapi.hpp"
#include "modules/cloudapi/errors.hpp"
#include "modules/cloudapi/send_request.hpp"
#include "modules/cloudapi/webhook.hpp"

namespace cloudapi = zelvora::cloudapi;
using nlohmann::json;

namespace {

struct RefusalCase {
  const char* name;
  const char* body;
  int code;
};

class CloudRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CloudRefusals, AnswerTheCloudApisCodeForTheFault) {
  const auto parsed = cloudapi::ParseSendRequest(json::parse(GetParam().body));
  const auto* error = std::get_if<cloudapi::CloudError>(&parsed);
  ASSERT_NE(error, nullptr) << GetParam().name;
  EXPECT_EQ(error->code, GetParam().code) << GetParam().name << ": " << error->details;
  EXPECT_EQ(error->http_status, 400) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CloudRefusals,
    ::testing::Values(
        RefusalCase{"not an object", R"([1])", 100},
        RefusalCase{"no messaging_product", R"({"to":"62812345678","text":{"body":"x"}})", 100},
        RefusalCase{"another product", R"({"messaging_product":"sms","to":"62812345678"})", 100},
        RefusalCase{"no to", R"({"messaging_product":"whatsapp","type":"text","text":{"body":"x"}})", 131008},
        RefusalCase{"to a number", R"({"messaging_product":"whatsapp","to":62812345678,"text":{"body":"x"}})",
                    100},
        RefusalCase{"no text", R"({"messaging_product":"whatsapp","to":"62812345678","type":"text"})",
                    131008},
        RefusalCase{"empty body", R"({"messaging_product":"whatsapp","to":"62812345678","text":{"body":""}})",
                    131008},
        RefusalCase{
            "image without id or link",
            R"({"messaging_product":"whatsapp","to":"628123456789","type":"image","image":{"caption":"c"}})",
            131008},
        RefusalCase{
            "image with both",
            R"({"messaging_product":"whatsapp","to":"628123456789","type":"image","image":{"id":"a","link":"http://x/y.png"}})",
            100},
        RefusalCase{
            "template",
            R"({"messaging_product":"whatsapp","to":"628123456789","type":"template","template":{"name":"hello"}})",
            131051},
        RefusalCase{
            "interactive",
            R"({"messaging_product":"whatsapp","to":"628123456789","type":"interactive","interactive":{}})",
            131051},
        RefusalCase{"another status",
                    R"({"messaging_product":"whatsapp","status":"deleted","message_id":"x"})", 131009},
        RefusalCase{"read without id", R"({"messaging_product":"whatsapp","status":"read"})", 131008},
        RefusalCase{
            "context without id",
            R"({"messaging_product":"whatsapp","to":"628123456789","context":{},"text":{"body":"x"}})", 100},
        RefusalCase{
            "recipient type",
            R"({"messaging_product":"whatsapp","recipient_type":"channel","to":"628123456789","text":{"body":"x"}})",
            131009}));

TEST(CloudRequest, TextLongerThanTheCloudApisBoundIsRefusedAndTheBoundItselfIsTaken) {
  json body = {{"messaging_product", "whatsapp"}, {"to", "+62 812-3456-789"}, {"type", "text"}};
  body["text"] = {{"body", std::string(cloudapi::kMaxTextChars, 'a')}};
  auto parsed = cloudapi::ParseSendRequest(body);
  ASSERT_TRUE(std::holds_alternative<cloudapi::Outgoing>(parsed));
  const auto& out = std::get<cloudapi::Outgoing>(parsed);
  EXPECT_EQ(out.input, "+62 812-3456-789");
  EXPECT_EQ(out.entity.to, "628123456789");
  EXPECT_EQ(out.entity.type, "text");
  // Characters, not bytes: 4096 two-byte characters are within the bound, one more is not.
  std::string wide;
  for (std::size_t i = 0; i < cloudapi::kMaxTextChars; ++i) wide += "\xC3\xA9";
  body["text"]["body"] = wide;
  EXPECT_TRUE(std::holds_alternative<cloudapi::Outgoing>(cloudapi::ParseSendRequest(body)));
  body["text"]["body"] = wide + "a";
  EXPECT_TRUE(std::holds_alternative<cloudapi::CloudError>(cloudapi::ParseSendRequest(body)));
}

TEST(CloudRequest, MediaContextGroupsAndMarkReadMapOntoTheIntakesFields) {
  auto document = cloudapi::ParseSendRequest(json::parse(
      R"({"messaging_product":"whatsapp","to":"628123456789","type":"document","context":{"message_id":"3EB0AA"},
          "document":{"id":"media-1","caption":"invoice","filename":"invoice.pdf"}})"));
  const auto& out = std::get<cloudapi::Outgoing>(document);
  EXPECT_EQ(out.entity.document.id, "media-1");
  EXPECT_EQ(out.entity.document.caption, "invoice");
  EXPECT_EQ(out.entity.document.filename, "invoice.pdf");
  EXPECT_TRUE(out.entity.has_reply);
  EXPECT_EQ(out.entity.reply_context, json::parse(R"({"message_id":"3EB0AA"})"));

  // The newer kinds keep the Cloud API's object as the intake reads it.
  auto location = cloudapi::ParseSendRequest(json::parse(
      R"({"messaging_product":"whatsapp","to":"628123456789","type":"location",
          "location":{"latitude":-6.1754,"longitude":106.8272,"name":"Monas"}})"));
  EXPECT_EQ(std::get<cloudapi::Outgoing>(location).entity.kind["name"], "Monas");
  auto bare = cloudapi::ParseSendRequest(
      json::parse(R"({"messaging_product":"whatsapp","to":"628123456789","type":"reaction"})"));
  EXPECT_EQ(std::get<cloudapi::CloudError>(bare).code, 131008);

  auto group = cloudapi::ParseSendRequest(json::parse(
      R"({"messaging_product":"whatsapp","recipient_type":"group","to":"120363000000000001","text":{"body":"hi"}})"));
  EXPECT_EQ(std::get<cloudapi::Outgoing>(group).entity.to, "120363000000000001@g.us");

  auto read = cloudapi::ParseSendRequest(json::parse(
      R"({"messaging_product":"whatsapp","status":"read","message_id":"3EB0BB","typing_indicator":{"type":"text"}})"));
  ASSERT_TRUE(std::holds_alternative<cloudapi::MarkRead>(read));
  EXPECT_EQ(std::get<cloudapi::MarkRead>(read).message_id, "3EB0BB");
  EXPECT_TRUE(std::get<cloudapi::MarkRead>(read).typing);
}

TEST(CloudReplies, ErrorObjectAndSentReplyHaveTheCloudApisMembers) {
  const auto error = json::parse(cloudapi::ErrorJson(cloudapi::UnknownObject("999"), "trace1"));
  EXPECT_EQ(error["error"]["code"], 100);
  EXPECT_EQ(error["error"]["error_subcode"], 33);
  EXPECT_EQ(error["error"]["type"], "GraphMethodException");
  EXPECT_EQ(error["error"]["fbtrace_id"], "trace1");
  EXPECT_FALSE(error["error"].contains("error_data"));
  const auto details =
      json::parse(cloudapi::ErrorJson(cloudapi::MissingParameter("Param to is required"), "t"));
  EXPECT_EQ(details["error"]["error_data"]["details"], "Param to is required");
  EXPECT_EQ(json::parse(cloudapi::SentReplyJson("+62 812", "62812", "3EB0CC")),
            json::parse(R"({"messaging_product":"whatsapp","contacts":[{"input":"+62 812","wa_id":"62812"}],
                           "messages":[{"id":"3EB0CC"}]})"));
}

TEST(CloudWebhook, SignatureIsTheHexHmacSha256OfTheBody) {
  // RFC 4231-style known answer (the widely published HMAC-SHA256 of this text under "key").
  EXPECT_EQ(cloudapi::Signature("key", "The quick brown fox jumps over the lazy dog"),
            "sha256=f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
}

TEST(CloudRoutes, VersionSegments) {
  for (const char* version : {"v23.0", "v1", "v17.10", "v999.999"})
    EXPECT_TRUE(cloudapi::IsGraphVersion(version)) << version;
  for (const char* other : {"", "v", "23.0", "V23.0", "v23.", "v1000.0", "v23.0.1", "api", "v2x"})
    EXPECT_FALSE(cloudapi::IsGraphVersion(other)) << other;
}

}  // namespace

namespace {

zelvora::wamd::wawebhook::OutputWebhook Received(std::string type, std::string text) {
  zelvora::wamd::wawebhook::OutputWebhook payload;
  payload.sender_phone = "6281111111111";
  payload.sender_push_name = "Budi";
  payload.message_id = "3EB0IN";
  payload.message_type = std::move(type);
  payload.message_text = std::move(text);
  payload.context = std::map<std::string, std::string>{{"id", ""}, {"jid", ""}, {"body", ""}, {"type", ""}};
  return payload;
}

json FirstMessage(const std::string& body) {
  return json::parse(body)["entry"][0]["changes"][0]["value"]["messages"][0];
}

TEST(CloudWebhook, InboundMessagesInTheCloudApisPerTypeObjects) {
  const json event = {{"timestamp", 1700000000}};
  const auto text = FirstMessage(cloudapi::InboundBody(event, Received("text", "halo")));
  EXPECT_EQ(text, json::parse(R"({"from":"6281111111111","id":"3EB0IN","timestamp":"1700000000","type":"text",
                                  "text":{"body":"halo"}})"));
  auto quoted = Received("text", "yes");
  quoted.context = std::map<std::string, std::string>{
      {"id", "3EB0Q"}, {"jid", "6281234567890@s.whatsapp.net"}, {"body", "?"}, {"type", "text"}};
  EXPECT_EQ(FirstMessage(cloudapi::InboundBody(event, quoted))["context"],
            json::parse(R"({"from":"6281234567890","id":"3EB0Q"})"));
  EXPECT_EQ(FirstMessage(cloudapi::InboundBody(event, Received("voice", "")))["audio"]["voice"], true);
  const auto poll = FirstMessage(cloudapi::InboundBody(event, Received("poll", "Lunch?")));
  EXPECT_EQ(poll["type"], "unsupported");
  EXPECT_EQ(poll["errors"][0]["code"], 131051);
  // Not for the Cloud receiver: the account's own messages and groups.
  auto own = Received("text", "x");
  own.is_from_me = true;
  EXPECT_EQ(cloudapi::InboundBody(event, own), "");
  auto group = Received("text", "x");
  group.is_group = true;
  EXPECT_EQ(cloudapi::InboundBody(event, group), "");
}

TEST(CloudWebhook, StatusesCarryTheSendsIdAndAFailuresReason) {
  const auto body = json::parse(cloudapi::StatusBody(
      {"3EB0AB", "6281111111111@s.whatsapp.net", "failed", 1700000001, "phone number not registered"}));
  const auto value = body["entry"][0]["changes"][0]["value"];
  EXPECT_EQ(body["object"], "whatsapp_business_account");
  EXPECT_EQ(value["messaging_product"], "whatsapp");
  EXPECT_EQ(value["statuses"][0]["id"], "3EB0AB");
  EXPECT_EQ(value["statuses"][0]["recipient_id"], "6281111111111");
  EXPECT_EQ(value["statuses"][0]["timestamp"], "1700000001");
  EXPECT_EQ(value["statuses"][0]["errors"][0]["code"], 131026);
  EXPECT_EQ(value["statuses"][0]["errors"][0]["error_data"]["details"], "phone number not registered");
  const auto sent =
      json::parse(cloudapi::StatusBody({"3EB0AB", "6281111111111@s.whatsapp.net", "sent", 1, ""}));
  EXPECT_FALSE(sent["entry"][0]["changes"][0]["value"]["statuses"][0].contains("errors"));
}

TEST(CloudWebhook, BodiesAreAsciiAsTheCloudApiSignsThem) {
  const auto body =
      cloudapi::InboundBody({{"timestamp", 1}}, Received("text", "caf\xC3\xA9 \xF0\x9F\x91\x8D"));
  for (const unsigned char c : body) EXPECT_LT(c, 0x80);
  EXPECT_EQ(FirstMessage(body)["text"]["body"], "caf\xC3\xA9 \xF0\x9F\x91\x8D");
}

}  // namespace
