// The emulator as docs/bridge-protocol.md describes a bridge: the version it agrees on, and the commands
// and events of version 2 with their arguments, results and errors. Spoken to line by line, as the engine
// would, through the real binary.
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/wa_emulator.hpp"

namespace zelvora::testing_support {
namespace {

using nlohmann::json;
using testsupport::TempDir;

constexpr const char* kPeer = "628999888777@s.whatsapp.net";
constexpr const char* kGroup = "120363000000000001@g.us";
constexpr const char* kAccount = "628111222333@s.whatsapp.net";

// True when every member of `expected` is in `actual` with the same value (objects compared the same way).
bool Contains(const json& actual, const json& expected) {
  if (!expected.is_object()) return actual == expected;
  if (!actual.is_object()) return false;
  for (const auto& [key, value] : expected.items()) {
    if (!actual.contains(key) || !Contains(actual[key], value)) return false;
  }
  return true;
}

class Emulator : public ::testing::Test {
 protected:
  // An emulator started as an engine of `highest` protocol version starts it, online.
  EmulatorProcess& Start(const std::string& highest = "2") {
    process_ = std::make_unique<EmulatorProcess>(
        port_file_,
        std::vector<std::string>{"ZELVORA_BRIDGE_PROTOCOL=1", "ZELVORA_BRIDGE_PROTOCOL_MAX=" + highest});
    process_->Link(control_, folder_.File("session.json"));
    return *process_;
  }
  void Restart() {
    process_.reset();
    control_.Forget();
    Start();
  }

  // Files the sends point at, by their first bytes.
  std::string Ogg() { return folder_.Write("voice.ogg", std::string("OggS\0\2\0\0", 8) + "OpusHead"); }
  std::string Webp() { return folder_.Write("sticker.webp", std::string("RIFF\x1a\0\0\0WEBPVP8L", 16)); }
  std::string Mp4() {
    return folder_.Write("clip.mp4", std::string("\0\0\0\x18"
                                                 "ftypisom",
                                                 12));
  }

  json LastSent() {
    auto sent = control_.Call({{"cmd", "sent"}})["messages"];
    return sent.empty() ? json() : sent.back();
  }
  std::size_t SentCount() { return control_.Call({{"cmd", "sent"}})["messages"].size(); }

  TempDir folder_;
  std::string port_file_ = folder_.File("control.port");
  EmulatorControl control_{port_file_};
  std::unique_ptr<EmulatorProcess> process_;
};

// ---- the version ----

struct VersionCase {
  std::string name;
  std::vector<std::string> env;
  json protocol;  // null: the emulator refuses to start
};

class ProtocolVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ProtocolVersion, IsTheHighestBothSidesKnow) {
  TempDir folder;
  EmulatorProcess process(folder.File("port"), GetParam().env);
  if (GetParam().protocol.is_null()) {
    EXPECT_TRUE(process.Ready().is_null()) << process.Ready().dump();
  } else {
    EXPECT_EQ(process.Ready().value("protocol", json()), GetParam().protocol);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Environments, ProtocolVersion,
    ::testing::Values(
        VersionCase{"EngineOfVersionOne", {"ZELVORA_BRIDGE_PROTOCOL=1"}, 1},
        VersionCase{"EngineUpToTwo", {"ZELVORA_BRIDGE_PROTOCOL=1", "ZELVORA_BRIDGE_PROTOCOL_MAX=2"}, 2},
        VersionCase{"EngineBeyondUs", {"ZELVORA_BRIDGE_PROTOCOL=1", "ZELVORA_BRIDGE_PROTOCOL_MAX=7"}, 2},
        VersionCase{"EngineOnlyOne", {"ZELVORA_BRIDGE_PROTOCOL=1", "ZELVORA_BRIDGE_PROTOCOL_MAX=1"}, 1},
        VersionCase{"EngineNeedsThree", {"ZELVORA_BRIDGE_PROTOCOL=3"}, nullptr},
        VersionCase{
            "NotAVersion", {"ZELVORA_BRIDGE_PROTOCOL=1", "ZELVORA_BRIDGE_PROTOCOL_MAX=two"}, nullptr}),
    [](const auto& info) { return info.param.name; });

TEST_F(Emulator, SpeakingVersionOneIsExactlyVersionOne) {
  auto& bridge = Start("1");
  control_.Call({{"cmd", "group"}, {"jid", kGroup}, {"name", "Team"}, {"participants", {kPeer}}});
  for (const std::string cmd :
       {"send_poll", "edit_message", "groups_list", "group_create", "contacts_list"}) {
    EXPECT_EQ(bridge.Request(cmd)["error"]["code"], "unknown_command") << cmd;
  }
  EXPECT_EQ(bridge.Request("chat_presence", {{"to", kPeer}, {"state", "recording"}})["error"]["code"],
            "bad_request");
  const auto info = bridge.Request("group_info", {{"jid", kGroup}})["result"];
  EXPECT_FALSE(info.contains("owner"));
  EXPECT_FALSE(info["participants"][0].contains("role"));
  control_.Call({{"cmd", "group_event"}, {"jid", kGroup}, {"action", "subject"}, {"subject", "New"}});
  EXPECT_FALSE(bridge.NextEvent("group_update", std::chrono::milliseconds(300)));
  // `quoted` is not of version 1: a send with one goes out and journals none.
  ASSERT_EQ(bridge.Request("send_text", {{"to", kPeer}, {"text", "x"}, {"quoted", {{"id", "ABC"}}}})["ok"],
            true);
  EXPECT_FALSE(LastSent().contains("quoted"));
}

// ---- the sends ----

struct SendCase {
  std::string name;
  std::string cmd;
  json args;         // "to" is added; "$ogg", "$webp", "$mp4" in "path" name the fixture files
  std::string code;  // empty: sent
  json journaled;    // members the journaled send carries
};

class Sends : public Emulator, public ::testing::WithParamInterface<SendCase> {};

TEST_P(Sends, CheckTheirArgumentsAndJournalTheirKind) {
  const auto& c = GetParam();
  auto& bridge = Start();
  json args = c.args;
  args["to"] = args.value("to", std::string(kPeer));
  if (args.contains("path")) {
    const auto path = args["path"].get<std::string>();
    if (path == "$ogg") args["path"] = Ogg();
    if (path == "$webp") args["path"] = Webp();
    if (path == "$mp4") args["path"] = Mp4();
  }
  const auto reply = bridge.Request(c.cmd, args);
  if (!c.code.empty()) {
    EXPECT_EQ(reply["error"]["code"], c.code) << reply.dump();
    EXPECT_EQ(SentCount(), 0u);
    return;
  }
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_TRUE(Contains(reply["result"], {{"acked", true}})) << reply.dump();
  const auto sent = LastSent();
  EXPECT_EQ(sent["message_id"], reply["result"]["message_id"]);
  EXPECT_EQ(sent["cmd"], c.cmd);
  EXPECT_TRUE(Contains(sent, c.journaled)) << sent.dump();
}

const json kVcard = "BEGIN:VCARD\nVERSION:3.0\nFN:Budi\nTEL;type=CELL;waid=6281234:+62 81234\nEND:VCARD";

json Options(int count) {
  json options = json::array();
  for (int i = 1; i <= count; ++i) options.push_back("option " + std::to_string(i));
  return options;
}

json Contacts(int count) {
  json contacts = json::array();
  for (int i = 0; i < count; ++i) contacts.push_back({{"name", "Budi"}, {"vcard", kVcard}});
  return contacts;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Sends,
    ::testing::Values(
        SendCase{
            "VoiceNote",
            "send_audio",
            {{"path", "$ogg"}, {"voice", true}, {"seconds", 4}},
            "",
            {{"kind", "voice"}, {"voice", true}, {"mimetype", "audio/ogg; codecs=opus"}, {"seconds", 4}}},
        SendCase{
            "VoiceNoteNotOgg", "send_audio", {{"path", "$mp4"}, {"voice", true}}, "bad_request", nullptr},
        SendCase{"VoiceNoteOtherMimetype",
                 "send_audio",
                 {{"path", "$ogg"}, {"voice", true}, {"mimetype", "audio/mpeg"}},
                 "bad_request",
                 nullptr},
        SendCase{"Audio",
                 "send_audio",
                 {{"path", "$mp4"}, {"mimetype", "audio/mp4"}},
                 "",
                 {{"kind", "audio"}, {"voice", false}, {"mimetype", "audio/mp4"}}},
        SendCase{
            "AudioBadSeconds", "send_audio", {{"path", "$ogg"}, {"seconds", -1}}, "bad_request", nullptr},
        SendCase{"Video",
                 "send_video",
                 {{"path", "$mp4"}, {"caption", "look"}, {"gif", true}},
                 "",
                 {{"kind", "video"}, {"mimetype", "video/mp4"}, {"caption", "look"}, {"gif", true}}},
        SendCase{"VideoNoFile", "send_video", {{"path", "/nonexistent/clip.mp4"}}, "bad_request", nullptr},
        SendCase{"VideoRelativePath", "send_video", {{"path", "clip.mp4"}}, "bad_request", nullptr},
        SendCase{"Sticker",
                 "send_sticker",
                 {{"path", "$webp"}, {"animated", true}},
                 "",
                 {{"kind", "sticker"}, {"mimetype", "image/webp"}, {"animated", true}}},
        SendCase{"StickerNotWebp", "send_sticker", {{"path", "$ogg"}}, "bad_request", nullptr},
        SendCase{"Location",
                 "send_location",
                 {{"latitude", -6.1754}, {"longitude", 106.8272}, {"name", "Monas"}, {"address", "Jakarta"}},
                 "",
                 {{"kind", "location"},
                  {"latitude", -6.1754},
                  {"longitude", 106.8272},
                  {"name", "Monas"},
                  {"address", "Jakarta"}}},
        SendCase{"LocationAtTheEdges",
                 "send_location",
                 {{"latitude", -90}, {"longitude", 180}},
                 "",
                 {{"latitude", -90.0}, {"longitude", 180.0}, {"name", ""}}},
        SendCase{"LatitudeOutOfRange",
                 "send_location",
                 {{"latitude", 90.5}, {"longitude", 0}},
                 "bad_request",
                 nullptr},
        SendCase{"LongitudeOutOfRange",
                 "send_location",
                 {{"latitude", 0}, {"longitude", -181}},
                 "bad_request",
                 nullptr},
        SendCase{"CoordinateAsText",
                 "send_location",
                 {{"latitude", "1"}, {"longitude", 0}},
                 "bad_request",
                 nullptr},
        SendCase{"Contacts",
                 "send_contacts",
                 {{"contacts", Contacts(2)}},
                 "",
                 {{"kind", "contacts"}, {"contacts", Contacts(2)}}},
        SendCase{"NoContacts", "send_contacts", {{"contacts", json::array()}}, "bad_request", nullptr},
        SendCase{"TooManyContacts", "send_contacts", {{"contacts", Contacts(21)}}, "bad_request", nullptr},
        SendCase{"NotAVcard",
                 "send_contacts",
                 {{"contacts", {{{"name", "Budi"}, {"vcard", "Budi 0812"}}}}},
                 "bad_request",
                 nullptr},
        SendCase{"Reaction",
                 "send_reaction",
                 {{"target", {{"id", "3A5F0E2B9C"}}}, {"emoji", "\U0001F44D\U0001F3FD"}},
                 "",
                 {{"kind", "reaction"},
                  {"emoji", "\U0001F44D\U0001F3FD"},
                  {"target", {{"id", "3A5F0E2B9C"}, {"from_me", false}}}}},
        SendCase{"ReactionWithAFamily",
                 "send_reaction",
                 {{"target", {{"id", "3A5F"}}}, {"emoji", "\U0001F468\u200D\U0001F469\u200D\U0001F467"}},
                 "",
                 {{"kind", "reaction"}}},
        SendCase{"ReactionWithAFlag",
                 "send_reaction",
                 {{"target", {{"id", "3A5F"}}}, {"emoji", "\U0001F1EE\U0001F1E9"}},
                 "",
                 {{"kind", "reaction"}}},
        SendCase{"ReactionRemoved",
                 "send_reaction",
                 {{"target", {{"id", "3A5F"}}}, {"emoji", ""}},
                 "",
                 {{"emoji", ""}}},
        SendCase{"TwoEmoji",
                 "send_reaction",
                 {{"target", {{"id", "3A5F"}}}, {"emoji", "\U0001F44D\U0001F44D"}},
                 "bad_request",
                 nullptr},
        SendCase{"WordsForAReaction",
                 "send_reaction",
                 {{"target", {{"id", "3A5F"}}}, {"emoji", "ok"}},
                 "bad_request",
                 nullptr},
        SendCase{"ReactionTargetNotAnId",
                 "send_reaction",
                 {{"target", {{"id", "not an id"}}}, {"emoji", ""}},
                 "bad_request",
                 nullptr},
        SendCase{"Poll",
                 "send_poll",
                 {{"name", "Lunch?"}, {"options", Options(3)}, {"selectable_count", 0}},
                 "",
                 {{"kind", "poll"}, {"name", "Lunch?"}, {"options", Options(3)}, {"selectable_count", 1}}},
        SendCase{"PollOfTwelve",
                 "send_poll",
                 {{"name", "Q"}, {"options", Options(12)}, {"selectable_count", 12}},
                 "",
                 {{"selectable_count", 12}}},
        SendCase{"PollOfOne", "send_poll", {{"name", "Q"}, {"options", Options(1)}}, "bad_request", nullptr},
        SendCase{
            "PollOfThirteen", "send_poll", {{"name", "Q"}, {"options", Options(13)}}, "bad_request", nullptr},
        SendCase{"PollTwiceTheSame",
                 "send_poll",
                 {{"name", "Q"}, {"options", {"yes", "yes"}}},
                 "bad_request",
                 nullptr},
        SendCase{"PollChoosingMoreThanThereIs",
                 "send_poll",
                 {{"name", "Q"}, {"options", Options(3)}, {"selectable_count", 4}},
                 "bad_request",
                 nullptr},
        SendCase{"Reply",
                 "send_text",
                 {{"text", "yes"}, {"quoted", {{"id", "3A5F0E"}, {"text", "coming?"}}}},
                 "",
                 {{"kind", "text"},
                  {"quoted",
                   {{"id", "3A5F0E"},
                    {"chat", kPeer},
                    {"from_me", false},
                    {"participant", ""},
                    {"text", "coming?"}}}}},
        SendCase{"ReplyWithALocation",
                 "send_location",
                 {{"latitude", 1}, {"longitude", 2}, {"quoted", {{"id", "3A5F0E"}, {"participant", kPeer}}}},
                 "",
                 {{"quoted", {{"id", "3A5F0E"}, {"participant", kPeer}}}}},
        SendCase{"ReplyToNoId",
                 "send_text",
                 {{"text", "yes"}, {"quoted", {{"id", "3A 5F"}}}},
                 "bad_request",
                 nullptr},
        SendCase{"MentionNotAnAddress",
                 "send_video",
                 {{"path", "$mp4"}, {"mentions", {"budi"}}},
                 "invalid_jid",
                 nullptr}),
    [](const auto& info) { return info.param.name; });

// ---- edits and deletes ----

struct ChangeCase {
  std::string name;
  json setup;  // control commands run first
  std::string cmd;
  json target;
  std::string to;
  std::string code;  // empty: sent
};

class Changes : public Emulator, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(Changes, FindTheirTargetWithinWhatsAppsLimits) {
  const auto& c = GetParam();
  auto& bridge = Start();
  control_.Call({{"cmd", "group"}, {"jid", kGroup}, {"name", "Team"}, {"participants", {kPeer}}});
  for (const auto& setup : c.setup) control_.Call(setup);
  json args = {{"to", c.to.empty() ? std::string(kPeer) : c.to}, {"target", c.target}};
  if (c.cmd == "edit_message") args["text"] = "corrected";
  const auto reply = bridge.Request(c.cmd, args);
  if (!c.code.empty()) {
    EXPECT_EQ(reply["error"]["code"], c.code) << reply.dump();
    return;
  }
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  // The change is a message of its own, with its own id.
  EXPECT_NE(reply["result"]["message_id"], c.target["id"]);
  EXPECT_TRUE(Contains(LastSent(), {{"kind", c.cmd == "edit_message" ? "edit" : "revoke"},
                                    {"target", {{"id", c.target["id"]}}}}))
      << LastSent().dump();
}

json Sent(const std::string& id, std::int64_t age_s, const std::string& kind = "text",
          const std::string& to = kPeer) {
  return {{"cmd", "sent_message"}, {"id", id}, {"to", to}, {"kind", kind}, {"age_s", age_s}};
}

json Inbound(const std::string& id, std::int64_t age_s) {
  return {{"cmd", "inject"}, {"id", id},      {"group", kGroup}, {"from", "628777@s.whatsapp.net"},
          {"text", "spam"},  {"age_s", age_s}};
}

const json kAdmin = {{"cmd", "group"}, {"jid", kGroup}, {"admins", {kAccount}}};

INSTANTIATE_TEST_SUITE_P(
    Targets, Changes,
    ::testing::Values(
        ChangeCase{
            "EditWithinFifteenMinutes", {Sent("3EB0A", 14 * 60)}, "edit_message", {{"id", "3EB0A"}}, "", ""},
        ChangeCase{"EditAfterFifteenMinutes",
                   {Sent("3EB0A", 16 * 60)},
                   "edit_message",
                   {{"id", "3EB0A"}},
                   "",
                   "too_old"},
        ChangeCase{
            "EditOfAnUnknownMessage", json::array(), "edit_message", {{"id", "3EB0A"}}, "", "not_found"},
        ChangeCase{"EditOfAnImage",
                   {Sent("3EB0A", 60, "image")},
                   "edit_message",
                   {{"id", "3EB0A"}},
                   "",
                   "not_found"},
        ChangeCase{
            "EditInAnotherChat", {Sent("3EB0A", 60)}, "edit_message", {{"id", "3EB0A"}}, kGroup, "not_found"},
        ChangeCase{"EditOfAnotherOnesMessage",
                   {Inbound("3A77", 60)},
                   "edit_message",
                   {{"id", "3A77"}},
                   kGroup,
                   "not_found"},
        ChangeCase{"RevokeOwnOldMessage",
                   {Sent("3EB0A", 3 * 24 * 3600, "poll")},
                   "revoke_message",
                   {{"id", "3EB0A"}},
                   "",
                   ""},
        ChangeCase{
            "RevokeOfAnUnknownMessage", json::array(), "revoke_message", {{"id", "3EB0A"}}, "", "not_found"},
        ChangeCase{"RevokeAnothersAsAdmin",
                   {kAdmin, Inbound("3A77", 3600)},
                   "revoke_message",
                   {{"id", "3A77"}, {"from_me", false}},
                   kGroup,
                   ""},
        ChangeCase{"RevokeAnothersNotAdmin",
                   {Inbound("3A77", 3600)},
                   "revoke_message",
                   {{"id", "3A77"}, {"from_me", false}},
                   kGroup,
                   "not_admin"},
        ChangeCase{"RevokeAnothersTooLate",
                   {kAdmin, Inbound("3A77", 3 * 24 * 3600)},
                   "revoke_message",
                   {{"id", "3A77"}, {"from_me", false}},
                   kGroup,
                   "too_old"},
        ChangeCase{"RevokeAnothersUnseenNeedsTheSender",
                   {kAdmin},
                   "revoke_message",
                   {{"id", "3A77"}, {"from_me", false}},
                   kGroup,
                   "bad_request"},
        ChangeCase{"RevokeAnothersInAChat",
                   {Inbound("3A77", 60)},
                   "revoke_message",
                   {{"id", "3A77"}, {"from_me", false}},
                   "",
                   "bad_request"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Emulator, EditsFollowTheEmulatorClockAndDeletedMessagesAreGone) {
  auto& bridge = Start();
  const auto id = bridge.Request("send_text", {{"to", kPeer}, {"text", "helo"}})["result"]["message_id"];
  const json edit = {{"to", kPeer}, {"target", {{"id", id}}}, {"text", "hello"}};
  EXPECT_EQ(bridge.Request("edit_message", edit)["ok"], true);
  control_.Call({{"cmd", "clock"}, {"advance_s", 15 * 60 + 5}});
  EXPECT_EQ(bridge.Request("edit_message", edit)["error"]["code"], "too_old");
  const json revoke = {{"to", kPeer}, {"target", {{"id", id}}}};
  EXPECT_EQ(bridge.Request("revoke_message", revoke)["ok"], true);
  EXPECT_EQ(bridge.Request("revoke_message", revoke)["error"]["code"], "not_found");
  EXPECT_EQ(control_.Raw({{"cmd", "clock"}, {"advance_s", -1}})["error"]["code"], "bad_request");
}

TEST_F(Emulator, ASendOfAnEarlierBridgeCanStillBeEdited) {
  // The engine starts a fresh bridge for every pass: the journal tells the next one what was sent.
  const auto id = Start().Request("send_text", {{"to", kPeer}, {"text", "helo"}})["result"]["message_id"];
  Restart();
  EXPECT_EQ(
      process_->Request("edit_message", {{"to", kPeer}, {"target", {{"id", id}}}, {"text", "hello"}})["ok"],
      true);
}

TEST_F(Emulator, ScriptedRefusalsApplyToTheNewSends) {
  auto& bridge = Start();
  const json poll = {{"to", kPeer}, {"name", "Q"}, {"options", {"a", "b"}}};
  control_.Call({{"cmd", "nack"}, {"code", 479}});
  EXPECT_EQ(bridge.Request("send_poll", poll)["error"]["code"], "wa_479");
  EXPECT_EQ(SentCount(), 0u);  // refused: nothing reached the recipient
  control_.Call({{"cmd", "ack_timeout"}});
  EXPECT_EQ(bridge.Request("send_poll", poll)["result"]["acked"], false);
  control_.Call({{"cmd", "clear_failures"}});  // a nack is one refusal per send command
  control_.Call({{"cmd", "fail"}, {"command", "send_location"}, {"code", "upload_failed"}});
  EXPECT_EQ(
      bridge.Request("send_location", {{"to", kPeer}, {"latitude", 1}, {"longitude", 1}})["error"]["code"],
      "upload_failed");
  EXPECT_EQ(bridge.Request("chat_presence", {{"to", kPeer}, {"state", "recording"}})["ok"], true);
}

}  // namespace
}  // namespace zelvora::testing_support
