// tests/unit/engine/inbound_helpers_test.cpp: classification, quoted context, payload text and the
// Standard Webhooks signature of the inbound path, without a bridge.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "modules/appconfig/appconfig.hpp"
#include "modules/wamd/inbound.hpp"
#include "modules/wamd/wawebhook/durable.hpp"
#include "modules/wamd/wawebhook/webhook.hpp"
#include "support/config_yaml.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"

namespace zelvora::wamd {
namespace {

using nlohmann::json;

struct TypeCase {
  const char* message;
  const char* type;
};
class MessageTypes : public ::testing::TestWithParam<TypeCase> {};
TEST_P(MessageTypes, FirstMarkerInOrderDecides) {
  EXPECT_EQ(GetMessageType(GetParam().message), GetParam().type) << GetParam().message;
}
INSTANTIATE_TEST_SUITE_P(
    Markers, MessageTypes,
    ::testing::Values(
        TypeCase{R"({"conversation":"hi"})", "text"},
        TypeCase{R"({"extendedTextMessage":{"text":"hi"}})", "text"},
        TypeCase{R"({"imageMessage":{"caption":"hi"}})", "image"},
        TypeCase{R"({"documentMessage":{}})", "document"}, TypeCase{R"({"stickerMessage":{}})", "unknown"},
        TypeCase{R"({"buttonsResponseMessage":{}})", "response_button"},
        TypeCase{R"({"listResponseMessage":{}})", "response_list"},
        TypeCase{R"({"templateButtonReplyMessage":{},"templateMessage":{}})", "response_interactive_dev"},
        TypeCase{R"({"templateMessage":{}})", "template"},
        TypeCase{R"({"buttonsMessage":{}})", "interactive_button"},
        TypeCase{R"({"listMessage":{}})", "interactive_list"},
        // a text reply quoting an image is classified by the quoted image
        TypeCase{R"({"extendedTextMessage":{"contextInfo":{"quotedMessage":{"imageMessage":{}}}}})",
                 "image"}));

// WhatsApp's protobuf JSON of each kind (as the bridge's `message` event carries it) and, for votes, the
// event's `poll_vote`: the kind, its own fields, the text and the attachment to save.
struct KindCase {
  const char* name;
  const char* message;
  const char* poll_vote;  // "" for none
  const char* type;
  const char* details;  // JSON text; "null" for kinds without fields of their own
  const char* text;
  const char* media;
  bool changes_earlier;
};
class InboundKinds : public ::testing::TestWithParam<KindCase> {};
TEST_P(InboundKinds, ContentDecidesTheKindAndItsFields) {
  const auto& c = GetParam();
  const auto message = json::parse(c.message);
  const auto vote = std::string(c.poll_vote).empty() ? json() : json::parse(c.poll_vote);
  const auto kind = ClassifyMessage(message, c.message, vote);
  EXPECT_EQ(kind.type, c.type);
  EXPECT_EQ(kind.details.dump(), c.details);
  EXPECT_EQ(kind.text, c.text);
  EXPECT_EQ(kind.media, c.media);
  EXPECT_EQ(kind.changes_earlier, c.changes_earlier);
}
INSTANTIATE_TEST_SUITE_P(
    Fixtures, InboundKinds,
    ::testing::Values(
        KindCase{"text", R"({"conversation":"  halo "})", "", "text", "null", "halo", "", false},
        KindCase{"image", R"({"imageMessage":{"caption":"hi","mimetype":"image/jpeg"}})", "", "image", "null",
                 "hi", "image", false},
        KindCase{"document", R"({"documentMessage":{"caption":"not taken","title":"a.pdf"}})", "", "document",
                 "null", "", "document", false},
        // the quoted image decides the type, as always, but the reply itself has nothing to save
        KindCase{"text_quoting_image",
                 R"({"extendedTextMessage":{"text":"nice","contextInfo":{"stanzaId":"Q",
                    "quotedMessage":{"imageMessage":{}}}}})",
                 "", "image", "null", "nice", "", false},
        KindCase{"video", R"({"videoMessage":{"caption":"look","gifPlayback":false,"seconds":4}})", "",
                 "video", "null", "look", "video", false},
        KindCase{"audio", R"({"audioMessage":{"mimetype":"audio/mpeg","seconds":30}})", "", "audio", "null",
                 "", "audio", false},
        KindCase{"voice", R"({"audioMessage":{"mimetype":"audio/ogg; codecs=opus","ptt":true,"seconds":3}})",
                 "", "voice", "null", "", "voice", false},
        // a voice note answering a text is a voice note, not the quoted text
        KindCase{"voice_reply",
                 R"({"audioMessage":{"ptt":true,"contextInfo":{"stanzaId":"Q",
                    "quotedMessage":{"conversation":"call me"}}}})",
                 "", "voice", "null", "", "voice", false},
        KindCase{"sticker", R"({"stickerMessage":{"mimetype":"image/webp","isAnimated":false}})", "",
                 "sticker", "null", "", "sticker", false},
        KindCase{"location",
                 R"({"locationMessage":{"degreesLatitude":-6.2,"degreesLongitude":106.816666,
                    "name":"Monas","address":"Jakarta Pusat"}})",
                 "", "location",
                 R"({"latitude":-6.2,"longitude":106.816666,"name":"Monas","address":"Jakarta Pusat"})", "",
                 "", false},
        KindCase{
            "live_location",
            R"({"liveLocationMessage":{"degreesLatitude":1.5,"degreesLongitude":"NaN","sequenceNumber":3}})",
            "", "location", R"({"latitude":1.5,"longitude":null,"name":"","address":""})", "", "", false},
        KindCase{"location_off_the_globe",
                 R"({"locationMessage":{"degreesLatitude":91,"degreesLongitude":-180,"name":"X"}})", "",
                 "location", R"({"latitude":null,"longitude":-180.0,"name":"X","address":""})", "", "", false},
        KindCase{"contact",
                 R"({"contactMessage":{"displayName":"Budi","vcard":"BEGIN:VCARD\nFN:Budi\nEND:VCARD"}})", "",
                 "contacts", R"([{"name":"Budi","vcard":"BEGIN:VCARD\nFN:Budi\nEND:VCARD"}])", "", "", false},
        KindCase{"contacts_array",
                 R"({"contactsArrayMessage":{"displayName":"2 contacts","contacts":[
                    {"displayName":"A","vcard":"BEGIN:VCARD\nFN:A\nEND:VCARD"},"junk",{"displayName":"B"}]}})",
                 "", "contacts",
                 R"([{"name":"A","vcard":"BEGIN:VCARD\nFN:A\nEND:VCARD"},{"name":"B","vcard":""}])", "", "",
                 false},
        KindCase{"reaction", R"({"reactionMessage":{"key":{"id":"T1","fromMe":true},"text":"👍"}})", "",
                 "reaction", R"({"message_id":"T1","emoji":"👍"})", "", "", true},
        KindCase{"reaction_removed", R"({"reactionMessage":{"key":{"id":"T1"},"text":""}})", "", "reaction",
                 R"({"message_id":"T1","emoji":""})", "", "", true},
        KindCase{"poll_v1",
                 R"({"pollCreationMessage":{"name":"Lunch?","options":[{"optionName":"Rice"},
                    {"optionName":"Noodles"}],"selectableOptionsCount":1}})",
                 "", "poll", R"({"name":"Lunch?","options":["Rice","Noodles"],"selectable_count":1})",
                 "Lunch?", "", false},
        KindCase{"poll_v3",
                 R"({"messageContextInfo":{},"pollCreationMessageV3":{"name":"Days","options":[
                    {"optionName":"Mon"},{"optionName":"Tue"},{"optionName":"Wed"}]}})",
                 "", "poll", R"({"name":"Days","options":["Mon","Tue","Wed"],"selectable_count":0})", "Days",
                 "", false},
        KindCase{"poll_vote",
                 R"({"pollUpdateMessage":{"pollCreationMessageKey":{"id":"P1"},"vote":{"encPayload":"x"}}})",
                 R"({"poll_id":"P1","selected":["Rice"]})", "poll_vote",
                 R"({"poll_id":"P1","selected":["Rice"]})", "", "", true},
        KindCase{"poll_vote_taken_back", R"({"pollUpdateMessage":{"pollCreationMessageKey":{"id":"P1"}}})",
                 R"({"poll_id":"P1","selected":[]})", "poll_vote", R"({"poll_id":"P1","selected":[]})", "",
                 "", true},
        // a vote the bridge could not read, or an event without poll_vote (a version-1 bridge)
        KindCase{"poll_vote_unreadable", R"({"pollUpdateMessage":{"pollCreationMessageKey":{"id":"P2"}}})",
                 R"({"poll_id":"P2","selected":null})", "poll_vote", R"({"poll_id":"P2","selected":null})",
                 "", "", true},
        KindCase{"poll_vote_without_field", R"({"pollUpdateMessage":{"pollCreationMessageKey":{"id":"P3"}}})",
                 "", "poll_vote", R"({"poll_id":"P3","selected":null})", "", "", true},
        KindCase{"edit",
                 R"({"protocolMessage":{"key":{"id":"T1","fromMe":false},"type":"MESSAGE_EDIT",
                    "editedMessage":{"conversation":"fixed typo"}}})",
                 "", "edit", R"({"message_id":"T1","text":"fixed typo"})", "fixed typo", "", true},
        KindCase{"edit_extended",
                 R"({"protocolMessage":{"key":{"id":"T2"},"type":14,
                    "editedMessage":{"extendedTextMessage":{"text":"see https://x.test"}}}})",
                 "", "edit", R"({"message_id":"T2","text":"see https://x.test"})", "see https://x.test", "",
                 true},
        KindCase{"revoke", R"({"protocolMessage":{"key":{"id":"T1"},"type":"REVOKE"}})", "", "revoke",
                 R"({"message_id":"T1"})", "", "", true},
        // protobuf JSON leaves out a zero enum: REVOKE is 0
        KindCase{"revoke_without_type", R"({"protocolMessage":{"key":{"id":"T3"}}})", "", "revoke",
                 R"({"message_id":"T3"})", "", "", true},
        // other protocol messages, and one naming no message, are nobody's change
        KindCase{"protocol_other", R"({"protocolMessage":{"key":{"id":"T1"},"type":"EPHEMERAL_SETTING"}})",
                 "", "unknown", "null", "", "", false},
        KindCase{"protocol_without_target", R"({"protocolMessage":{"type":"REVOKE"}})", "", "unknown", "null",
                 "", "", false},
        KindCase{"buttons_response", R"({"buttonsResponseMessage":{"selectedButtonId":"b1"}})", "",
                 "response_button", "null", "", "", false},
        KindCase{"not_an_object", R"(["x"])", "", "unknown", "null", "", "", false},
        KindCase{"wrong_member_types", R"({"reactionMessage":"x","locationMessage":[1],"audioMessage":null})",
                 "", "unknown", "null", "", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InboxContext, AReplyQuotingATextGivesTheQuotedIdParticipantAndText) {
  const auto message = json::parse(R"({"extendedTextMessage":{"text":"yes","contextInfo":{
      "stanzaId":"Q1","participant":"6282@s.whatsapp.net","quotedMessage":{"conversation":"are you there?"}}}})");
  const auto context = GetInboxContext(message);
  EXPECT_EQ(context.id, "Q1");
  EXPECT_EQ(context.participant, "6282@s.whatsapp.net");
  // The body is the quoted text, not the reply's own yes.
  EXPECT_EQ(context.body, "are you there?");
  EXPECT_EQ(context.kind, "text");
}

TEST(InboxContext, KindsOfPlainMessages) {
  // These messages carry no contextInfo, so the kind comes from the message itself.
  EXPECT_EQ(GetInboxContext(json::parse(R"({"audioMessage":{}})")).kind, "audio");
  EXPECT_EQ(GetInboxContext(json::parse(R"({"stickerMessage":{}})")).kind, "sticker");
  EXPECT_EQ(GetInboxContext(json::parse(R"({"reactionMessage":{}})")).kind, "reaction");
  EXPECT_EQ(GetInboxContext(json::parse(R"({"protocolMessage":{}})")).kind, "protocol");
  EXPECT_EQ(GetInboxContext(json::parse(R"({"pollCreationMessage":{}})")).kind, "unknown");
  // An array instead of an object must not throw. Joining the three fields checks in one step that
  // all are empty; the kind is left unchecked.
  const auto broken = GetInboxContext(json::parse(R"(["not an object"])"));
  EXPECT_EQ(broken.id + broken.participant + broken.body, "");
}

TEST(WebhookPayload, EveryKeyInOrderAndRawOnlyForUnknownTexts) {
  wawebhook::OutputWebhook payload;
  payload.message_text = "hello";
  payload.context =
      std::map<std::string, std::string>{{"type", "text"}, {"id", ""}, {"jid", ""}, {"body", ""}};
  auto text = wawebhook::SerializePayload(payload, R"({"key":{"id":"X"}})");
  ASSERT_TRUE(text.ok());
  const auto parsed = nlohmann::ordered_json::parse(*text);
  std::vector<std::string> keys;
  for (const auto& item : parsed.items()) keys.push_back(item.key());
  const std::vector<std::string> expected{
      "version",           "record_id",       "chat",           "sender",
      "sender_push_name",  "sender_phone",    "is_group",       "is_from_me",
      "message_id",        "message_type",    "message_text",   "message_text_id",
      "message_timestamp", "message_raw",     "attachment_url", "attachment_id",
      "attachment_type",   "attachment_name", "from_id",        "from_name",
      "from_group_id",     "from_group_name", "to_id",          "to_name",
      "to_group_id",       "to_group_name",   "context",        "details"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(parsed["message_raw"], "");
  EXPECT_EQ(parsed["version"], "2.3.1");
  EXPECT_EQ(parsed["context"].dump(), R"({"body":"","id":"","jid":"","type":"text"})");
  EXPECT_EQ(parsed["details"], nullptr);
  // A kind's own fields come last, in the order the kind lists them.
  payload.details = nlohmann::ordered_json::parse(R"({"message_id":"T1","emoji":"👍"})");
  EXPECT_TRUE(wawebhook::SerializePayload(payload, "")
                  ->ends_with(R"("context":{"body":"","id":"","jid":"","type":"text"},)"
                              R"("details":{"message_id":"T1","emoji":"👍"}})"));
  payload.details = nullptr;

  payload.message_text = "unknown";
  auto raw = wawebhook::SerializePayload(payload, R"({"key":{"id":"X"}})");
  ASSERT_TRUE(raw.ok());
  EXPECT_NE(raw->find(R"("message_raw":{"key":{"id":"X"}})"), std::string::npos) << *raw;

  payload.context.reset();
  EXPECT_EQ(json::parse(*wawebhook::SerializePayload(payload, ""))["context"], nullptr);
}

// Each piece of the URL setting is checked on its own; no setting at all is quiet.
TEST(WebhookTargets, EveryPieceIsCheckedAndAnEmptySettingSaysNothing) {
  struct Case {
    std::string setting;
    std::vector<std::string> targets;
    bool logs_invalid;
  };
  const std::vector<Case> cases = {
      {"", {}, false},
      {"  ", {}, false},
      {"http://a.test/x", {"http://a.test/x"}, false},
      {"http://a.test/x|garbage", {"http://a.test/x"}, true},
      {"garbage | https://b.test/y", {"https://b.test/y"}, true},
      {" http://a.test/x | http://b.test/y ", {"http://a.test/x", "http://b.test/y"}, false},
      {"http://1.test|http://2.test|http://3.test|http://4.test|http://5.test|http://6.test|http://7.test",
       {"http://1.test", "http://2.test", "http://3.test", "http://4.test", "http://5.test", "http://6.test"},
       false},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto targets = wawebhook::WebhookTargets(c.setting);
    const auto out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(targets, c.targets) << "'" << c.setting << "'";
    EXPECT_EQ(out.find("Webhook url is not valid") != std::string::npos, c.logs_invalid)
        << "'" << c.setting << "': " << out;
  }
}

TEST(WebhookHeaders, NamesAreCanonical) {
  // A capital starts each part between hyphens and the rest is lowered, so API becomes Api.
  EXPECT_EQ(wawebhook::CanonicalHeaderKey("api-key"), "Api-Key");
  EXPECT_EQ(wawebhook::CanonicalHeaderKey("X-API-KEY"), "X-Api-Key");
}

// Vectors printed by the Standard Webhooks reference library (npm standardwebhooks 1.0.0,
// tests/webhooks-verify/verify.mjs --sign ...): our signature must be byte-for-byte the library's.
struct SignatureCase {
  const char* secret;
  const char* id;
  std::int64_t timestamp;
  // Signed byte for byte: the space after the colon in the first vector counts, and reformatting
  // the JSON would change the signature.
  const char* body;
  const char* signature;
};
class StandardWebhooksSignature : public ::testing::TestWithParam<SignatureCase> {};
TEST_P(StandardWebhooksSignature, MatchesTheReferenceLibrary) {
  const auto& c = GetParam();
  auto signature = wawebhook::durable::Sign(c.secret, c.id, c.timestamp, c.body);
  // Must stop here on failure, since the next line dereferences the result.
  ASSERT_TRUE(signature.ok()) << signature.error().text;
  EXPECT_EQ(*signature, c.signature);
}
// The second body holds a two-byte UTF-8 letter, written as hex escapes so that its bytes do not
// depend on the source file's encoding. It is an ordinary string because a raw one would not
// process the escapes.
INSTANTIATE_TEST_SUITE_P(
    LibraryVectors, StandardWebhooksSignature,
    ::testing::Values(SignatureCase{"whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw", "msg_p5jXN8AQM9LWM0D4loKWxJek",
                                    1614265330, R"({"test": 2432232314})",
                                    "v1,g0hM9SsE+OTPJTGt/tmIKtSyZlE3uFJELVlNIOLJ1OE="},
                      SignatureCase{"whsec_c2VjcmV0LWJ5dGVzLWZvci16ZWx2b3Jh", "msg_zelvora", 1765800000,
                                    "{\"message_text\":\"halo \xc3\xbc\"}",
                                    "v1,+sSmG8HUFpka4LTwwbjyHoc6jSZPkeRzN+YCIB/5Z+U="}));

TEST(StandardWebhooksSecret, NewSecretsHaveThePrefixAndSignAndBadOnesAreRefused) {
  const auto secret = wawebhook::durable::NewSecret();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(secret.rfind("whsec_", 0), 0u);
  // The secret differs from the fixed vectors, so only acceptance is checked. Timestamp 1 is
  // accepted too: signing does not judge age.
  EXPECT_TRUE(wawebhook::durable::Sign(secret, "msg_1", 1, "{}").ok());
  // A secret without the prefix comes back as an error result, not an exception.
  EXPECT_FALSE(wawebhook::durable::Sign("no-prefix", "msg_1", 1, "{}").ok());
}

// Webhook receivers are callers' URLs: internal addresses are refused when written (CheckReceiverUrls) and
// again at every connection (a name may resolve elsewhere by then), before any byte and so before the
// secret header is sent; the configuration's allow-list opens them for operators who need them.
TEST(WebhookReceivers, ReachInternalAddressesOnlyWhenTheConfigurationListsThem) {
  testsupport::TempDir dir;
  auto configure = [&](const std::string& allowed) {
    const auto path = dir.File("config.yaml");
    testsupport::WriteFileText(
        path, testsupport::DottedKeysToYaml({{std::string(wawebhook::kWebhookAllowKey), allowed}}));
    appconfig::LoadForTest(path);
  };
  testsupport::LoopbackHttpServer receiver;
  configure("");
  auto post = wawebhook::PreparePost(receiver.Url("/hook"), "{}", "X-Key", "HEADER-SECRET");
  ASSERT_TRUE(post.ok());
  const auto refused = wawebhook::Deliver(*post);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "refused");
  EXPECT_TRUE(receiver.Requests().empty());

  for (const std::string& url :
       {receiver.Url("/hook"), std::string("http://127.1/"), std::string("http://2130706433/"),
        std::string("http://[::1]/"), std::string("http://[::ffff:127.0.0.1]/"),
        std::string("http://0.0.0.0/"), std::string("http://169.254.169.254/latest/meta-data"),
        std::string("http://localhost:9/"), std::string("http://10.1.2.3/"),
        "https://hooks.example.com/in | " + receiver.Url("/hook")}) {
    const auto checked = wawebhook::CheckReceiverUrls(url);
    EXPECT_FALSE(checked.ok()) << url;
    if (!checked) {
      EXPECT_EQ(checked.error().code, "refused") << url;
    }
  }
  // Public addresses pass, and so do names that do not resolve now (the connection is judged later).
  for (const auto* url : {"http://93.184.215.14/hook", "https://hooks.example.com/in?token=x", ""})
    EXPECT_TRUE(wawebhook::CheckReceiverUrls(url).ok()) << url;

  configure("10.0.0.0/8, 127.0.0.1");
  EXPECT_TRUE(wawebhook::CheckReceiverUrls(receiver.Url("/hook") + "|http://10.1.2.3/").ok());
  const auto delivered = wawebhook::Deliver(*post);
  configure("");
  ASSERT_TRUE(delivered.ok()) << delivered.error().text;
  ASSERT_EQ(receiver.Requests().size(), 1u);
  EXPECT_EQ(receiver.Requests()[0].Header("X-Key"), "HEADER-SECRET");
}

}  // namespace
}  // namespace zelvora::wamd
