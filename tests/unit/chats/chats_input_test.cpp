// What the groups, contacts and chats routes accept, and how their failures map to HTTP statuses: numbers
// become addresses as the send APIs normalise them, addresses are checked for their server and form,
// lists and texts are bounded, and each refusal names its field. Without an engine in this process every
// call refuses with the reason.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "modules/appflag/appflag.hpp"
#include "modules/appserver/api/chats/chats_input.hpp"
#include "modules/appserver/api/chats/chats_routes.hpp"
#include "modules/wamd/chats/chats.hpp"

namespace zelvora::appserver::api::chats {
namespace {

using nlohmann::json;

struct AddressCase {
  const char* name;
  helper::Result<std::string> (*read)(std::string_view);
  std::string input;
  std::string expected;  // "" when refused
};

class Addresses : public ::testing::TestWithParam<AddressCase> {};

TEST_P(Addresses, AreNormalisedOrRefused) {
  const auto& c = GetParam();
  const auto address = c.read(c.input);
  if (c.expected.empty()) {
    ASSERT_FALSE(address) << c.input << " gave " << *address;
    EXPECT_EQ(address.error().code, "jid");
    EXPECT_FALSE(address.error().text.empty());
  } else {
    ASSERT_TRUE(address) << c.input << ": " << address.error().text;
    EXPECT_EQ(*address, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Addresses,
    ::testing::Values(
        AddressCase{"NumberWithPlusAndBlanks", PersonAddress, "+62 812-3456-7890",
                    "6281234567890@s.whatsapp.net"},
        AddressCase{"TrunkZeroBecomes62", PersonAddress, "081234567890", "6281234567890@s.whatsapp.net"},
        AddressCase{"NumberInBrackets", PersonAddress, "(62) 812 3456 7890", "6281234567890@s.whatsapp.net"},
        AddressCase{"PersonAddress", PersonAddress, "6281234567890@s.whatsapp.net",
                    "6281234567890@s.whatsapp.net"},
        AddressCase{"LinkedId", PersonAddress, "123456789012345@lid", "123456789012345@lid"},
        AddressCase{"TooShort", PersonAddress, "6281234", ""},
        AddressCase{"SixteenDigits", PersonAddress, "6281234567890123", ""},
        AddressCase{"Letters", PersonAddress, "62812abc34567", ""},
        AddressCase{"Empty", PersonAddress, "", ""},
        AddressCase{"PlusInside", PersonAddress, "62+81234567890", ""},
        AddressCase{"DevicePart", PersonAddress, "6281234567890:7@s.whatsapp.net", ""},
        AddressCase{"OtherServer", PersonAddress, "6281234567890@example.com", ""},
        AddressCase{"GroupIsNoPerson", PersonAddress, "120363012345678901@g.us", ""},
        AddressCase{"ShortLid", PersonAddress, "12345@lid", ""},
        AddressCase{"Group", GroupAddress, "120363012345678901@g.us", "120363012345678901@g.us"},
        AddressCase{"OlderGroup", GroupAddress, "6281234567890-1500000000@g.us",
                    "6281234567890-1500000000@g.us"},
        AddressCase{"GroupWithoutServer", GroupAddress, "120363012345678901", ""},
        AddressCase{"GroupWithLetters", GroupAddress, "12036301234x@g.us", ""},
        AddressCase{"GroupTwoDashes", GroupAddress, "62812-15-00@g.us", ""},
        AddressCase{"GroupDashAtEnd", GroupAddress, "6281234567890-@g.us", ""},
        AddressCase{"GroupSuffixTwice", GroupAddress, "120363012345678901@g.us@g.us", ""},
        AddressCase{"PersonIsNoGroup", GroupAddress, "6281234567890@s.whatsapp.net", ""},
        AddressCase{"ChatPerson", ChatAddress, "081234567890", "6281234567890@s.whatsapp.net"},
        AddressCase{"ChatGroup", ChatAddress, "120363012345678901@g.us", "120363012345678901@g.us"},
        AddressCase{"ChatNewsletter", ChatAddress, "120363012345678901@newsletter", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// One body for one parser: accepted (refused_field "") or refused naming that field.
struct BodyCase {
  const char* name;
  const char* parser;  // "group", "edit", "participants", "invite", "read", "presence"
  std::string body;
  std::string refused_field;
  std::string chat = "6281234567890@s.whatsapp.net";  // for "read"
};

helper::Status Parse(const BodyCase& c) {
  const auto body = json::parse(c.body);
  const std::string_view parser = c.parser;
  auto status = [](const auto& result) -> helper::Status {
    if (!result) return result.error();
    return {};
  };
  if (parser == "group") return status(ParseNewGroup(body));
  if (parser == "edit") return status(ParseGroupEdit(body));
  if (parser == "participants") return status(ParseParticipantChange(body));
  if (parser == "invite") return status(ParseInvite(body));
  if (parser == "read") return status(ParseReadMark(body, c.chat));
  return status(ParsePresence(body));
}

class Bodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(Bodies, AreAcceptedOrRefusedNamingTheField) {
  const auto& c = GetParam();
  const auto parsed = Parse(c);
  if (c.refused_field.empty()) {
    EXPECT_TRUE(parsed) << c.body << ": " << parsed.error().text;
  } else {
    ASSERT_FALSE(parsed) << c.body;
    EXPECT_EQ(parsed.error().code, c.refused_field) << parsed.error().text;
  }
}

std::string Numbers(std::size_t count) {
  json list = json::array();
  for (std::size_t i = 0; i < count; ++i) list.push_back("62812" + std::to_string(10000000 + i));
  return list.dump();
}

std::string Repeat(std::string_view text, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

std::string Ids(std::size_t count) {
  json list = json::array();
  for (std::size_t i = 0; i < count; ++i) list.push_back("3EB0" + std::to_string(1000 + i));
  return list.dump();
}

const std::string kGroup = "120363012345678901@g.us";

INSTANTIATE_TEST_SUITE_P(
    Table, Bodies,
    ::testing::Values(
        BodyCase{"Group", "group", R"({"name":"Team","participants":["081234567890"]})", ""},
        BodyCase{"Group1023People", "group", R"({"name":"Team","participants":)" + Numbers(1023) + "}", ""},
        BodyCase{"Group1024People", "group", R"({"name":"Team","participants":)" + Numbers(1024) + "}",
                 "participants"},
        BodyCase{"GroupNoPeople", "group", R"({"name":"Team","participants":[]})", "participants"},
        BodyCase{"GroupPeopleNotAList", "group", R"({"name":"Team","participants":"081234567890"})",
                 "participants"},
        BodyCase{"GroupBadPerson", "group", R"({"name":"Team","participants":["081234567890","12"]})",
                 "participants"},
        BodyCase{"GroupPersonNotText", "group", R"({"name":"Team","participants":[6281234567890]})",
                 "participants"},
        BodyCase{"GroupNoName", "group", R"({"participants":["081234567890"]})", "name"},
        BodyCase{"GroupEmptyName", "group", R"({"name":"","participants":["081234567890"]})", "name"},
        BodyCase{"GroupNameOnTwoLines", "group", R"({"name":"a\nb","participants":["081234567890"]})",
                 "name"},
        // Characters count, not bytes: 100 of two bytes each pass; 101 do not.
        BodyCase{"GroupName100Chars", "group",
                 R"({"name":")" + Repeat("\u00e9", 100) + R"(","participants":["081234567890"]})", ""},
        BodyCase{"GroupName101Chars", "group",
                 R"({"name":")" + std::string(101, 'x') + R"(","participants":["081234567890"]})", "name"},
        BodyCase{"GroupBodyNotObject", "group", R"(["Team"])", "body"},
        BodyCase{"EditSubject", "edit", R"({"subject":"New name"})", ""},
        BodyCase{"EditClearDescription", "edit", R"({"description":""})", ""},
        BodyCase{"EditBoth", "edit", R"({"subject":"A","description":"line one\nline two"})", ""},
        BodyCase{"EditNothing", "edit", R"({"name":"typo for subject"})", "body"},
        BodyCase{"EditEmptySubject", "edit", R"({"subject":""})", "subject"},
        BodyCase{"EditSubjectNull", "edit", R"({"subject":null})", "subject"},
        BodyCase{"EditLongDescription", "edit", R"({"description":")" + std::string(2049, 'd') + R"("})",
                 "description"},
        BodyCase{"Add", "participants", R"({"action":"add","participants":["6281234567890@s.whatsapp.net"]})",
                 ""},
        BodyCase{"Demote", "participants", R"({"action":"demote","participants":["081234567890"]})", ""},
        BodyCase{"AddFiftyOne", "participants", R"({"action":"add","participants":)" + Numbers(51) + "}",
                 "participants"},
        BodyCase{"UnknownAction", "participants", R"({"action":"kick","participants":["081234567890"]})",
                 "action"},
        BodyCase{"NoAction", "participants", R"({"participants":["081234567890"]})", "action"},
        BodyCase{"ParticipantIsGroup", "participants",
                 R"({"action":"add","participants":[")" + kGroup + R"("]})", "participants"},
        BodyCase{"Code", "invite", R"({"code":"AbCdEfGhIjKlMnOpQrStUv"})", ""},
        BodyCase{"Link", "invite", R"({"link":"https://chat.whatsapp.com/AbCdEfGhIjKlMnOpQrStUv"})", ""},
        BodyCase{"LinkWithSlash", "invite", R"({"link":"http://chat.whatsapp.com/AbCdEfGhIjKlMnOpQrStUv/"})",
                 ""},
        BodyCase{"LinkElsewhere", "invite", R"({"link":"https://example.com/AbCdEfGhIjKlMnOpQrStUv"})",
                 "link"},
        BodyCase{"LinkWithPath", "invite", R"({"link":"https://chat.whatsapp.com/AbCd/../x"})", "link"},
        BodyCase{"CodeAndLink", "invite", R"({"code":"AbCd","link":"https://chat.whatsapp.com/AbCd"})",
                 "code"},
        BodyCase{"NeitherCodeNorLink", "invite", R"({})", "code"},
        BodyCase{"CodeWithBlank", "invite", R"({"code":"AbCd EfGh"})", "code"},
        BodyCase{"CodeTooLong", "invite", R"({"code":")" + std::string(65, 'a') + R"("})", "code"},
        BodyCase{"Read", "read", R"({"message_ids":["3EB0C431C26A1916A4B1","ABCD_ef-12"]})", ""},
        BodyCase{"ReadHundred", "read", R"({"message_ids":)" + Ids(100) + "}", ""},
        BodyCase{"ReadHundredAndOne", "read", R"({"message_ids":)" + Ids(101) + "}", "message_ids"},
        BodyCase{"ReadNoIds", "read", R"({"message_ids":[]})", "message_ids"},
        BodyCase{"ReadBadId", "read", R"({"message_ids":["3EB0 C431"]})", "message_ids"},
        BodyCase{"ReadGroupWithSender", "read", R"({"message_ids":["3EB0C431"],"sender":"081234567890"})", "",
                 kGroup},
        BodyCase{"ReadGroupWithoutSender", "read", R"({"message_ids":["3EB0C431"]})", "sender", kGroup},
        BodyCase{"ReadGroupBadSender", "read", R"({"message_ids":["3EB0C431"],"sender":"x"})", "sender",
                 kGroup},
        BodyCase{"ReadPersonWithSender", "read", R"({"message_ids":["3EB0C431"],"sender":"081234567890"})",
                 "sender"},
        BodyCase{"Composing", "presence", R"({"state":"composing"})", ""},
        BodyCase{"Recording", "presence", R"({"state":"recording"})", ""},
        BodyCase{"Paused", "presence", R"({"state":"paused"})", ""},
        BodyCase{"Available", "presence", R"({"state":"available"})", "state"},
        BodyCase{"StateNotText", "presence", R"({"state":1})", "state"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParticipantLists, KeepTheOrderAndNameOnePersonOnce) {
  const auto change = ParseParticipantChange(json::parse(
      R"({"action":"remove","participants":["081234567890","6289876543210","+62 812 3456 7890"]})"));
  ASSERT_TRUE(change) << change.error().text;
  EXPECT_EQ(change->action, wamd::chats::ParticipantAction::kRemove);
  EXPECT_EQ(change->participants,
            (std::vector<std::string>{"6281234567890@s.whatsapp.net", "6289876543210@s.whatsapp.net"}));
}

TEST(InviteLinks, GiveTheirCode) {
  const auto code = ParseInvite(json::parse(R"({"link":"https://chat.whatsapp.com/AbCdEf123"})"));
  ASSERT_TRUE(code) << code.error().text;
  EXPECT_EQ(*code, "AbCdEf123");
}

struct StatusCase {
  const char* code;
  int status;
};
class Statuses : public ::testing::TestWithParam<StatusCase> {};
TEST_P(Statuses, FollowTheBridgeError) {
  EXPECT_EQ(StatusFor(GetParam().code), GetParam().status) << GetParam().code;
}
INSTANTIATE_TEST_SUITE_P(Table, Statuses,
                         ::testing::Values(StatusCase{"not_in_group", 403}, StatusCase{"not_admin", 403},
                                           StatusCase{"not_found", 404}, StatusCase{"bad_request", 400},
                                           StatusCase{"invalid_jid", 400}, StatusCase{"not_connected", 503},
                                           StatusCase{"not_paired", 503}, StatusCase{"engine_elsewhere", 503},
                                           StatusCase{"old_protocol", 503}, StatusCase{"bridge_failed", 503},
                                           StatusCase{"timeout", 504}, StatusCase{"wa_500", 502},
                                           StatusCase{"unknown_command", 502}, StatusCase{"bad_reply", 502}));

// The engine is not running in a unit test: the calls say why they cannot ask, for both reasons.
TEST(EngineCalls, SayWhyWithoutAnEngine) {
  const auto saved = appflag::Get();
  auto flags = saved;
  flags.mode = "server";
  appflag::Set(flags);
  const auto elsewhere = wamd::chats::ListGroups();
  appflag::Set(saved);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().code, "engine_elsewhere");
  EXPECT_EQ(elsewhere.error().text, "the WhatsApp engine does not run in this process (--mode server)");

  const auto between = wamd::chats::SetPresence(kGroup, wamd::chats::Presence::kComposing);
  ASSERT_FALSE(between);
  EXPECT_EQ(between.error().code, "not_connected");
}

}  // namespace
}  // namespace zelvora::appserver::api::chats
