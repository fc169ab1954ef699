// tests/unit/intake/message_kinds_test.cpp: the newer message kinds read from a structured request: what
// each stores, and every refusal with the field it names (WhatsApp's own limits).
#include <gtest/gtest.h>

#include "modules/intake/message_kinds.hpp"

namespace zelvora::intake {
namespace {

using nlohmann::json;

struct KindCase {
  const char* name;
  const char* type;
  const char* member;  // the JSON of the member named after the type; "null" when absent
  const char* error;   // nullptr: accepted
};

class KindRefusals : public ::testing::TestWithParam<KindCase> {};

TEST_P(KindRefusals, AcceptOrNameTheField) {
  const auto read = ReadKind(GetParam().type, json::parse(GetParam().member));
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(read.ok()) << read.error().text;
  } else {
    ASSERT_FALSE(read.ok()) << GetParam().member;
    EXPECT_EQ(read.error().code, "invalid_message");
    EXPECT_EQ(read.error().text, GetParam().error);
  }
}

std::string Options(int count) {
  json options = json::array();
  for (int i = 0; i < count; ++i) options.push_back("option " + std::to_string(i));
  return options.dump();
}

const std::string kThirteenOptions = R"({"name":"Q","options":)" + Options(13) + "}";
const std::string kTwelveOptions = R"({"name":"Q","options":)" + Options(12) + R"(,"selectable_count":12})";
const std::string kLongCaption =
    R"({"link":"https://x.test/v.mp4","caption":")" + std::string(1025, 'c') + R"("})";
const std::string kLongOption = R"({"name":"Q","options":["a",")" + std::string(101, 'o') + R"("]})";

INSTANTIATE_TEST_SUITE_P(
    Kinds, KindRefusals,
    ::testing::Values(
        KindCase{"VideoByLink", "video", R"({"link":"https://x.test/v.mp4","caption":"hi"})", nullptr},
        KindCase{"VideoById", "video", R"({"id":"0b6f4a34-9c1e-4a55-b0c4-000000000001"})", nullptr},
        KindCase{"VideoWithoutFile", "video", R"({"caption":"hi"})", "video: needs a link or a media id"},
        KindCase{"VideoAbsent", "video", "null", "video: is required for type \"video\""},
        KindCase{"VideoFtpLink", "video", R"({"link":"ftp://x.test/v.mp4"})",
                 "video.link: must be an http or https URL"},
        KindCase{"VideoCaptionTooLong", "video", kLongCaption.c_str(),
                 "video.caption: is longer than 1024 characters"},
        KindCase{"VideoAsText", "video", R"("https://x.test/v.mp4")", "video: must be an object"},
        KindCase{"AudioVoiceNotBool", "audio", R"({"link":"https://x.test/a.mp3","voice":"yes"})",
                 "audio.voice: must be true or false"},
        KindCase{"StickerByLink", "sticker", R"({"link":"https://x.test/s.png"})", nullptr},
        KindCase{"Location", "location", R"({"latitude":-6.2,"longitude":106.8,"name":"Monas"})", nullptr},
        KindCase{"LocationEdges", "location", R"({"latitude":90,"longitude":-180})", nullptr},
        KindCase{"LatitudeTooFar", "location", R"({"latitude":90.5,"longitude":0})",
                 "location.latitude: must lie between -90 and 90"},
        KindCase{"LongitudeTooFar", "location", R"({"latitude":0,"longitude":-180.01})",
                 "location.longitude: must lie between -180 and 180"},
        KindCase{"LatitudeAsText", "location", R"({"latitude":"-6.2","longitude":1})",
                 "location.latitude: must be a number"},
        KindCase{"LongitudeMissing", "location", R"({"latitude":1})", "location.longitude: is required"},
        KindCase{"LocationNameNotText", "location", R"({"latitude":1,"longitude":1,"name":5})",
                 "location.name: must be a text"},
        KindCase{"LocationNameWithNewline", "location", R"({"latitude":1,"longitude":1,"name":"a\nb"})",
                 "location.name: holds control characters"},
        KindCase{"ContactCard", "contacts",
                 R"([{"name":{"formatted_name":"Ani S","first_name":"Ani"},
                      "phones":[{"phone":"+62 812-3456-7890","type":"CELL","wa_id":"6281234567890"}],
                      "emails":[{"email":"ani@example.com","type":"WORK"}],"org":{"company":"PT X"},
                      "urls":[{"url":"https://example.com"}]}])",
                 nullptr},
        KindCase{"NoCards", "contacts", "[]", "contacts: must hold 1 to 20 cards"},
        KindCase{"CardsAsObject", "contacts", R"({"name":{}})", "contacts: must be a list of contact cards"},
        KindCase{"CardWithoutName", "contacts", R"([{"name":{"first_name":"Ani"}}])",
                 "contacts[0].name.formatted_name: is required"},
        KindCase{"CardBadPhone", "contacts",
                 R"([{"name":{"formatted_name":"A"},"phones":[{"phone":"call me"}]}])",
                 "contacts[0].phones[0].phone: is not a phone number"},
        KindCase{"CardBadWaId", "contacts",
                 R"([{"name":{"formatted_name":"A"},"phones":[{"phone":"0812","wa_id":"62-812"}]}])",
                 "contacts[0].phones[0].wa_id: must hold digits only"},
        KindCase{
            "CardBadEmail", "contacts",
            R"([{"name":{"formatted_name":"A"}},{"name":{"formatted_name":"B"},"emails":[{"email":"b@"}]}])",
            "contacts[1].emails[0].email: is not an e-mail address"},
        KindCase{"CardBadUrl", "contacts",
                 R"([{"name":{"formatted_name":"A"},"urls":[{"url":"javascript:x"}]}])",
                 "contacts[0].urls[0].url: is not an http or https URL"},
        KindCase{"Reaction", "reaction", R"({"message_id":"3EB0AABBCCDDEEFF001122","emoji":"👍"})", nullptr},
        KindCase{"ReactionRemoved", "reaction", R"({"message_id":"3EB0AABBCCDDEEFF001122","emoji":""})",
                 nullptr},
        KindCase{"ReactionTwoEmoji", "reaction", R"({"message_id":"3EB0AABBCCDDEEFF001122","emoji":"👍👍"})",
                 "reaction.emoji: must be one emoji"},
        KindCase{"ReactionWord", "reaction", R"({"message_id":"3EB0AABBCCDDEEFF001122","emoji":"ok"})",
                 "reaction.emoji: must be one emoji"},
        KindCase{"ReactionWithoutEmoji", "reaction", R"({"message_id":"3EB0AABBCCDDEEFF001122"})",
                 "reaction.emoji: must be a text (\"\" removes the reaction)"},
        KindCase{"ReactionWithoutTarget", "reaction", R"({"emoji":"👍"})", "reaction.message_id: is required"},
        KindCase{"ReactionBadTarget", "reaction", R"({"message_id":"3EB0 x;","emoji":"👍"})",
                 "reaction.message_id: is not a message id"},
        KindCase{"Poll", "poll", R"({"name":"Lunch?","options":["Rice","Noodles"],"selectable_count":2})",
                 nullptr},
        KindCase{"PollTwelve", "poll", kTwelveOptions.c_str(), nullptr},
        KindCase{"PollOneOption", "poll", R"({"name":"Q","options":["only"]})",
                 "poll.options: must be a list of 2 to 12 options"},
        KindCase{"PollThirteen", "poll", kThirteenOptions.c_str(),
                 "poll.options: must be a list of 2 to 12 options"},
        KindCase{"PollRepeats", "poll", R"({"name":"Q","options":["a"," a "]})",
                 "poll.options[1]: repeats an earlier option"},
        KindCase{"PollEmptyOption", "poll", R"({"name":"Q","options":["a",""]})",
                 "poll.options[1]: is empty"},
        KindCase{"PollOptionNotText", "poll", R"({"name":"Q","options":["a",2]})",
                 "poll.options[1]: must be a text"},
        KindCase{"PollOptionTooLong", "poll", kLongOption.c_str(),
                 "poll.options[1]: is longer than 100 characters"},
        KindCase{"PollWithoutName", "poll", R"({"options":["a","b"]})", "poll.name: is required"},
        KindCase{"PollSelectZero", "poll", R"({"name":"Q","options":["a","b"],"selectable_count":0})",
                 "poll.selectable_count: must lie between 1 and the number of options (2)"},
        KindCase{"PollSelectTooMany", "poll", R"({"name":"Q","options":["a","b"],"selectable_count":3})",
                 "poll.selectable_count: must lie between 1 and the number of options (2)"},
        KindCase{"PollSelectHuge", "poll",
                 R"({"name":"Q","options":["a","b"],"selectable_count":18446744073709551615})",
                 "poll.selectable_count: must lie between 1 and the number of options (2)"},
        KindCase{"PollSelectFraction", "poll", R"({"name":"Q","options":["a","b"],"selectable_count":1.5})",
                 "poll.selectable_count: must be a whole number"},
        KindCase{"Edit", "edit", R"({"message_id":"3EB0AABBCCDDEEFF001122","text":"fixed"})", nullptr},
        KindCase{"EditWithoutText", "edit", R"({"message_id":"3EB0AABBCCDDEEFF001122","text":"  "})",
                 "edit.text: is required"},
        KindCase{"Revoke", "revoke", R"({"message_id":"0b6f4a34-9c1e-4a55-b0c4-000000000001"})", nullptr},
        KindCase{"RevokeWithoutTarget", "revoke", R"({})", "revoke.message_id: is required"},
        KindCase{"RevokeTargetNotText", "revoke", R"({"message_id":12})",
                 "revoke.message_id: must be a text"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KindFields, WhatEachKindStores) {
  struct Stored {
    const char* type;
    const char* member;
    const char* message_type;
    const char* content;
    json details;
  };
  const Stored cases[] = {
      {"audio", R"({"link":"https://x.test/a.mp3","voice":true})", "voice", "", {{"voice", true}}},
      {"audio", R"({"link":"https://x.test/a.mp3"})", "audio", "", {{"voice", false}}},
      {"video", R"({"link":"https://x.test/v.mp4","caption":" hi "})", "video", "hi", {{"caption", "hi"}}},
      {"location",
       R"({"latitude":-6.175,"longitude":106.827,"name":" Monas "})",
       "location",
       "",
       {{"latitude", -6.175}, {"longitude", 106.827}, {"name", "Monas"}, {"address", ""}}},
      {"poll",
       R"({"name":" Lunch? ","options":[" Rice","Noodles "]})",
       "poll",
       "Lunch?",
       {{"name", "Lunch?"}, {"options", {"Rice", "Noodles"}}, {"selectable_count", 1}}},
      {"reaction",
       R"({"message_id":"3EB0AABBCCDDEEFF001122","emoji":"👍🏽"})",
       "reaction",
       "",
       {{"message_id", "3EB0AABBCCDDEEFF001122"}, {"emoji", "👍🏽"}}},
      {"edit",
       R"({"message_id":"ABC","text":"new"})",
       "edit",
       "new",
       {{"message_id", "ABC"}, {"text", "new"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    const auto read = ReadKind(c.type, json::parse(c.member));
    ASSERT_TRUE(read.ok()) << read.error().text;
    EXPECT_EQ(read->message_type, c.message_type);
    EXPECT_EQ(read->content, c.content);
    EXPECT_EQ(read->details, c.details);
  }
  const auto card = ReadKind("contacts", json::parse(R"([{"name":{"formatted_name":"Ani"}}])"));
  ASSERT_TRUE(card.ok());
  EXPECT_EQ(card->details, json::parse(R"({"contacts":[{"name":{"formatted_name":"Ani","first_name":"",
    "last_name":""},"phones":[],"emails":[],"urls":[],"org":{}}]})"));
}

TEST(KindFields, OneEmoji) {
  const std::pair<const char*, bool> cases[] = {
      {"👍", true},
      {"❤️", true},
      {"👍🏽", true},
      {"👨‍👩‍👧‍👦", true},
      {"🇮🇩", true},
      {"1️⃣", true},
      {"#⃣", true},
      {"🏴󠁧󠁢󠁳󠁣󠁴󠁿", true},
      {"👍👍", false},
      {"🇮", false},
      {"a", false},
      {"1", false},
      {"👍a", false},
      {"\u200d👍", false},
      {"👍\u200d", false},
      {"\xf0\x9f\x91", false},  // cut inside the sequence
      {"\xed\xa0\x80", false},  // a surrogate
  };
  for (const auto& [text, one] : cases) EXPECT_EQ(IsSingleEmoji(text), one) << text;
}

TEST(KindFields, ReplyTargets) {
  EXPECT_EQ(*ReadReplyTarget(json::parse(R"({"message_id":" 3EB0AABB "})")), "3EB0AABB");
  EXPECT_EQ(ReadReplyTarget(json::parse(R"({"message_id":""})")).error().text,
            "context.message_id: is required");
  EXPECT_EQ(ReadReplyTarget(json::parse(R"({"message_id":"a/b"})")).error().text,
            "context.message_id: is not a message id");
  EXPECT_FALSE(IsMessageIdText(std::string(129, 'A')));
  EXPECT_TRUE(IsMessageIdText(std::string(128, 'A')));
}

}  // namespace
}  // namespace zelvora::intake
