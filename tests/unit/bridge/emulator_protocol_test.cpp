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

// True when every member of `expected` is in `actual` with the same value; objects and the items of
// lists of the same length are compared the same way.
bool Contains(const json& actual, const json& expected) {
  if (expected.is_array()) {
    if (!actual.is_array() || actual.size() != expected.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (!Contains(actual[i], expected[i])) return false;
    }
    return true;
  }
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
  // An extended WebP header with its canvas (width and height less one, 24 bits each).
  std::string Webp(int side = 512) {
    std::string bytes = std::string("RIFF\x16\0\0\0WEBPVP8X", 16) + std::string(14, '\0');
    for (int at : {24, 27}) {
      bytes[at] = static_cast<char>((side - 1) & 0xFF);
      bytes[at + 1] = static_cast<char>((side - 1) >> 8);
    }
    return folder_.Write("sticker" + std::to_string(side) + ".webp", bytes);
  }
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
void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << c.name;
}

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
void PrintTo(const SendCase& c, std::ostream* os) {
  *os << c.name;
}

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
    if (path == "$big_webp") args["path"] = Webp(600);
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
        SendCase{"AudioOfNoMimetypeIsMpeg",
                 "send_audio",
                 {{"path", "$mp4"}},
                 "",
                 {{"kind", "audio"}, {"mimetype", "audio/mpeg"}}},
        SendCase{"ToAnOldStyleAddress",
                 "send_text",
                 {{"to", "628999888777@c.us"}, {"text", "x"}},
                 "",
                 {{"to", kPeer}}},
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
        SendCase{"StickerTooBig", "send_sticker", {{"path", "$big_webp"}}, "bad_request", nullptr},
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
        SendCase{"VcardOnOneLine",
                 "send_contacts",
                 {{"contacts", {{{"name", "Budi"}, {"vcard", "BEGIN:VCARD END:VCARD"}}}}},
                 "bad_request",
                 nullptr},
        SendCase{"ContactWithoutAName",
                 "send_contacts",
                 {{"contacts", {{{"name", ""}, {"vcard", kVcard}}}}},
                 "bad_request",
                 nullptr},
        SendCase{"LocationNameTooLong",
                 "send_location",
                 {{"latitude", 0}, {"longitude", 0}, {"name", std::string(1025, 'x')}},
                 "bad_request",
                 nullptr},
        SendCase{"PollOptionTooLong",
                 "send_poll",
                 {{"name", "Q"}, {"options", {"a", std::string(256, 'b')}}},
                 "bad_request",
                 nullptr},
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
void PrintTo(const ChangeCase& c, std::ostream* os) {
  *os << c.name;
}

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

TEST_F(Emulator, AJournalLineItDidNotWriteDoesNotStopTheSession) {
  const auto now = std::to_string(std::time(nullptr));
  folder_.Write("session.json.sent.jsonl",
                "{\"cmd\":\"send_poll\",\"message_id\":\"3EB0B\",\"timestamp\":" + now +
                    ",\"options\":[1,2]}\n{\"cmd\":\"send_te\n{\"cmd\":\"send_text\",\"to\":\"" + kPeer +
                    "\",\"message_id\":\"3EB0A\",\"timestamp\":" + now + "}\n");
  auto& bridge = Start();
  EXPECT_EQ(
      bridge.Request("edit_message", {{"to", kPeer}, {"target", {{"id", "3EB0A"}}}, {"text", "x"}})["ok"],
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

TEST_F(Emulator, ACrashAfterANewKindOfSendLeavesItInTheJournal) {
  auto& bridge = Start();
  control_.Call({{"cmd", "crash"}, {"command", "send_contacts"}, {"stage", "after_send"}});
  // The bridge dies before it answers: the engine cannot know the card went out, the journal does.
  EXPECT_TRUE(bridge.Request("send_contacts", {{"to", kPeer}, {"contacts", Contacts(1)}}).is_null());
  const auto journal = testsupport::ReadFileText(folder_.File("session.json.sent.jsonl"));
  const auto line = json::parse(journal.substr(0, journal.find('\n')));
  EXPECT_TRUE(Contains(line, {{"kind", "contacts"}, {"to", kPeer}, {"contacts", Contacts(1)}})) << journal;
}

// ---- groups, contacts, the block list ----

constexpr const char* kStranger = "628555444333@s.whatsapp.net";
constexpr const char* kUnregistered = "628000000001@s.whatsapp.net";
constexpr const char* kShy = "628666@s.whatsapp.net";  // privacy settings refuse being added to groups

struct AccountCase {
  std::string name;
  json setup;  // control commands after the base: kGroup "Team" with kPeer, the account a plain member
  std::string cmd;
  json args;
  std::string code;  // empty: answered ok
  json result;       // members of the result
  json event;        // members of the group_update it causes; null: none
};
void PrintTo(const AccountCase& c, std::ostream* os) {
  *os << c.name;
}

class Account : public Emulator, public ::testing::WithParamInterface<AccountCase> {};

TEST_P(Account, AnswersAsTheDocumentSays) {
  const auto& c = GetParam();
  auto& bridge = Start();
  control_.Call({{"cmd", "register"}, {"number", "628000000001"}, {"registered", false}});
  control_.Call({{"cmd", "contact"}, {"jid", kShy}, {"refuses_groups", true}});
  control_.Call({{"cmd", "group"}, {"jid", kGroup}, {"name", "Team"}, {"participants", {kPeer, kAccount}}});
  for (const auto& setup : c.setup) control_.Call(setup);
  const auto reply = bridge.Request(c.cmd, c.args);
  if (!c.code.empty()) {
    EXPECT_EQ(reply["error"]["code"], c.code) << reply.dump();
  } else {
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_TRUE(Contains(reply["result"], c.result)) << reply["result"].dump();
  }
  const auto event =
      bridge.NextEvent("group_update", std::chrono::milliseconds(c.event.is_null() ? 200 : 5000));
  if (c.event.is_null()) {
    EXPECT_FALSE(event) << event->dump();
  } else {
    ASSERT_TRUE(event);
    EXPECT_TRUE(Contains(*event, c.event)) << event->dump();
  }
}

const json kMadeAdmin = {{"cmd", "group"}, {"jid", kGroup}, {"admins", {kAccount}}};
const json kRestricted = {{"cmd", "group"}, {"jid", kGroup}, {"restrict", true}};
const json kNotMember = {{"cmd", "group"}, {"jid", kGroup}, {"member", false}};

json Change(const std::string& action, const json& who) {
  return {{"jid", kGroup}, {"action", action}, {"participants", who}};
}

json Status(const std::string& jid, const std::string& status) {
  return {{"jid", jid}, {"status", status}};
}

json Updated(const std::string& action, const json& who) {
  return {{"jid", kGroup}, {"action", action}, {"participants", who}, {"actor", kAccount}};
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Account,
    ::testing::Values(
        AccountCase{
            "GroupsListHoldsTheGroupsTheAccountIsIn",
            {{{"cmd", "group"}, {"jid", "120363000000000002@g.us"}, {"name", "Left"}, {"member", false}},
             {{"cmd", "group"},
              {"jid", kGroup},
              {"owner", kPeer},
              {"creation", 1700000000},
              {"announce", true}}},
            "groups_list",
            json::object(),
            "",
            {{"groups",
              {{{"jid", kGroup},
                {"name", "Team"},
                {"size", 2},
                {"owner", kPeer},
                {"creation", 1700000000},
                {"announce", true},
                {"restrict", false}}}}},
            nullptr},
        AccountCase{"GroupInfoWithRoles",
                    {{{"cmd", "group"},
                      {"jid", kGroup},
                      {"owner", kStranger},
                      {"admins", {kAccount}},
                      {"description", "plans"},
                      {"restrict", true}}},
                    "group_info",
                    {{"jid", kGroup}},
                    "",
                    {{"name", "Team"},
                     {"description", "plans"},
                     {"owner", kStranger},
                     {"size", 3},
                     {"restrict", true},
                     {"announce", false},
                     {"participants",
                      {{{"jid", kPeer}, {"role", "member"}, {"admin", false}},
                       {{"jid", kAccount}, {"role", "admin"}, {"admin", true}},
                       {{"jid", kStranger}, {"role", "superadmin"}, {"admin", true}}}}},
                    nullptr},
        AccountCase{"GroupInfoOfNoGroup",
                    json::array(),
                    "group_info",
                    {{"jid", "120363999@g.us"}},
                    "not_found",
                    nullptr,
                    nullptr},
        AccountCase{"GroupInfoOfAPerson",
                    json::array(),
                    "group_info",
                    {{"jid", kPeer}},
                    "invalid_jid",
                    nullptr,
                    nullptr},
        AccountCase{"GroupInfoNotMember",
                    {kNotMember},
                    "group_info",
                    {{"jid", kGroup}},
                    "not_in_group",
                    nullptr,
                    nullptr},
        AccountCase{"Create",
                    json::array(),
                    "group_create",
                    {{"name", "Trip"}, {"participants", {kPeer, kUnregistered, kShy}}},
                    "",
                    {{"name", "Trip"},
                     {"owner", kAccount},
                     {"size", 2},
                     {"participants",
                      {{{"jid", kAccount}, {"role", "superadmin"}}, {{"jid", kPeer}, {"role", "member"}}}}},
                    nullptr},
        AccountCase{"CreateWithoutAName",
                    json::array(),
                    "group_create",
                    {{"name", ""}, {"participants", {kPeer}}},
                    "bad_request",
                    nullptr,
                    nullptr},
        AccountCase{"CreateWithALongName",
                    json::array(),
                    "group_create",
                    {{"name", std::string(101, 'x')}, {"participants", {kPeer}}},
                    "bad_request",
                    nullptr,
                    nullptr},
        AccountCase{"CreateAlone",
                    json::array(),
                    "group_create",
                    {{"name", "Me"}, {"participants", json::array()}},
                    "bad_request",
                    nullptr,
                    nullptr},
        AccountCase{"CreateWithAGroupInIt",
                    json::array(),
                    "group_create",
                    {{"name", "T"}, {"participants", {kGroup}}},
                    "invalid_jid",
                    nullptr,
                    nullptr},
        AccountCase{"CreateWithANonAddress",
                    json::array(),
                    "group_create",
                    {{"name", "T"}, {"participants", {"budi"}}},
                    "invalid_jid",
                    nullptr,
                    nullptr},
        AccountCase{"AddAsAdmin",
                    {kMadeAdmin},
                    "group_participants",
                    Change("add", {kStranger, kPeer, kUnregistered, kShy}),
                    "",
                    {{"results",
                      {Status(kStranger, "ok"), Status(kPeer, "already_participant"),
                       Status(kUnregistered, "not_on_whatsapp"), Status(kShy, "refused")}}},
                    Updated("add", {kStranger})},
        AccountCase{"RemoveAsAdmin",
                    {kMadeAdmin},
                    "group_participants",
                    Change("remove", {kPeer, kStranger}),
                    "",
                    {{"results", {Status(kPeer, "ok"), Status(kStranger, "not_participant")}}},
                    Updated("remove", {kPeer})},
        AccountCase{"PromoteAsAdmin",
                    {kMadeAdmin},
                    "group_participants",
                    Change("promote", {kPeer}),
                    "",
                    {{"results", {Status(kPeer, "ok")}}},
                    Updated("promote", {kPeer})},
        AccountCase{"AddNotAdmin", json::array(), "group_participants", Change("add", {kStranger}),
                    "not_admin", nullptr, nullptr},
        AccountCase{"AddNotMember",
                    {kNotMember},
                    "group_participants",
                    Change("add", {kStranger}),
                    "not_in_group",
                    nullptr,
                    nullptr},
        AccountCase{"UnknownAction",
                    {kMadeAdmin},
                    "group_participants",
                    Change("kick", {kPeer}),
                    "bad_request",
                    nullptr,
                    nullptr},
        AccountCase{
            "InviteCodeAsAdmin",
            {{{"cmd", "group"}, {"jid", kGroup}, {"admins", {kAccount}}, {"invite_code", "AbCd1234"}}},
            "group_invite_code",
            {{"jid", kGroup}},
            "",
            {{"code", "AbCd1234"}, {"link", "https://chat.whatsapp.com/AbCd1234"}},
            nullptr},
        AccountCase{"InviteCodeNotAdmin",
                    json::array(),
                    "group_invite_code",
                    {{"jid", kGroup}},
                    "not_admin",
                    nullptr,
                    nullptr},
        AccountCase{
            "JoinByLink",
            {kNotMember, {{"cmd", "group"}, {"jid", kGroup}, {"member", false}, {"invite_code", "AbCd1234"}}},
            "group_join",
            {{"code", "https://chat.whatsapp.com/AbCd1234"}},
            "",
            {{"jid", kGroup}},
            Updated("add", {kAccount})},
        AccountCase{
            "JoinByALinkWithASlash",
            {kNotMember, {{"cmd", "group"}, {"jid", kGroup}, {"member", false}, {"invite_code", "AbCd1234"}}},
            "group_join",
            {{"code", " http://chat.whatsapp.com/AbCd1234/ "}},
            "",
            {{"jid", kGroup}},
            Updated("add", {kAccount})},
        AccountCase{"JoinByAnUnknownCode",
                    json::array(),
                    "group_join",
                    {{"code", "Zz99"}},
                    "not_found",
                    nullptr,
                    nullptr},
        AccountCase{"JoinByNoCode",
                    json::array(),
                    "group_join",
                    {{"code", "not a code"}},
                    "bad_request",
                    nullptr,
                    nullptr},
        AccountCase{"Leave",
                    json::array(),
                    "group_leave",
                    {{"jid", kGroup}},
                    "",
                    json::object(),
                    Updated("remove", {kAccount})},
        AccountCase{"LeaveNotMember",
                    {kNotMember},
                    "group_leave",
                    {{"jid", kGroup}},
                    "not_in_group",
                    nullptr,
                    nullptr},
        AccountCase{"SubjectOpenToAll",
                    json::array(),
                    "group_subject",
                    {{"jid", kGroup}, {"subject", "Crew"}},
                    "",
                    json::object(),
                    Updated("subject", json::array())},
        AccountCase{"SubjectRestrictedNotAdmin",
                    {kRestricted},
                    "group_subject",
                    {{"jid", kGroup}, {"subject", "Crew"}},
                    "not_admin",
                    nullptr,
                    nullptr},
        AccountCase{"SubjectRestrictedAsAdmin",
                    {kRestricted, kMadeAdmin},
                    "group_subject",
                    {{"jid", kGroup}, {"subject", "Crew"}},
                    "",
                    json::object(),
                    Updated("subject", json::array())},
        AccountCase{"SubjectEmpty",
                    json::array(),
                    "group_subject",
                    {{"jid", kGroup}, {"subject", ""}},
                    "bad_request",
                    nullptr,
                    nullptr},
        AccountCase{"DescriptionCleared",
                    json::array(),
                    "group_description",
                    {{"jid", kGroup}, {"description", ""}},
                    "",
                    json::object(),
                    Updated("description", json::array())},
        AccountCase{"DescriptionTooLong",
                    json::array(),
                    "group_description",
                    {{"jid", kGroup}, {"description", std::string(2049, 'x')}},
                    "bad_request",
                    nullptr,
                    nullptr},
        AccountCase{
            "ContactsList",
            {{{"cmd", "contact"}, {"jid", kPeer}, {"name", "Budi"}, {"notify", "budi"}, {"business", true}}},
            "contacts_list",
            json::object(),
            "",
            {{"contacts",
              {{{"jid", kShy}, {"number", "628666"}, {"business", false}},
               {{"jid", kPeer},
                {"name", "Budi"},
                {"notify", "budi"},
                {"number", "628999888777"},
                {"business", true}}}}},
            nullptr},
        AccountCase{"BlockANonAddress",
                    json::array(),
                    "block",
                    {{"jid", "budi"}, {"action", "block"}},
                    "invalid_jid",
                    nullptr,
                    nullptr},
        AccountCase{"BlockOtherwise",
                    json::array(),
                    "block",
                    {{"jid", kPeer}, {"action", "mute"}},
                    "bad_request",
                    nullptr,
                    nullptr},
        AccountCase{"ReadMessages",
                    json::array(),
                    "read_messages",
                    {{"chat", kGroup}, {"message_ids", {"3A5F", "3EB0AB"}}, {"sender", kPeer}},
                    "",
                    json::object(),
                    nullptr},
        AccountCase{"ReadInAGroupNeedsTheSender",
                    json::array(),
                    "read_messages",
                    {{"chat", kGroup}, {"message_ids", {"3A5F"}}},
                    "bad_request",
                    nullptr,
                    nullptr},
        AccountCase{"ReadNoMessages",
                    json::array(),
                    "read_messages",
                    {{"chat", kPeer}, {"message_ids", json::array()}},
                    "bad_request",
                    nullptr,
                    nullptr},
        AccountCase{"ReadInNoChat",
                    json::array(),
                    "read_messages",
                    {{"chat", "budi"}, {"message_ids", {"3A5F"}}},
                    "invalid_jid",
                    nullptr,
                    nullptr}),
    [](const auto& info) { return info.param.name; });

TEST_F(Emulator, ARevokedInviteCodeStopsWorking) {
  auto& bridge = Start();
  control_.Call({{"cmd", "group"}, {"jid", kGroup}, {"name", "Team"}, {"admins", {kAccount}}});
  const auto old_code = bridge.Request("group_invite_code", {{"jid", kGroup}})["result"]["code"];
  EXPECT_EQ(bridge.Request("group_invite_code", {{"jid", kGroup}})["result"]["code"], old_code);  // stable
  const auto fresh = bridge.Request("group_revoke_invite", {{"jid", kGroup}})["result"];
  EXPECT_NE(fresh["code"], old_code);
  EXPECT_EQ(fresh["link"], "https://chat.whatsapp.com/" + fresh["code"].get<std::string>());
  EXPECT_EQ(bridge.Request("group_join", {{"code", old_code}})["error"]["code"], "not_found");
}

TEST_F(Emulator, ChangesTheAccountMakesShowInTheGroupAfterwards) {
  auto& bridge = Start();
  const auto created =
      bridge.Request("group_create", {{"name", "Trip"}, {"participants", {kPeer}}})["result"];
  const auto jid = created["jid"].get<std::string>();
  ASSERT_TRUE(jid.ends_with("@g.us")) << created.dump();
  EXPECT_EQ(bridge.Request("group_participants",
                           {{"jid", jid}, {"action", "promote"}, {"participants", {kPeer}}})["ok"],
            true);
  EXPECT_EQ(bridge.Request("group_description", {{"jid", jid}, {"description", "Bali"}})["ok"], true);
  const auto info = bridge.Request("group_info", {{"jid", jid}})["result"];
  EXPECT_EQ(info["description"], "Bali");
  EXPECT_EQ(info["participants"][1]["role"], "admin");
  EXPECT_EQ(bridge.Request("groups_list")["result"]["groups"].size(), 1u);
  // A send to the new group goes out; after leaving it, sends and queries are refused.
  EXPECT_EQ(bridge.Request("send_text", {{"to", jid}, {"text", "hi"}})["ok"], true);
  EXPECT_EQ(bridge.Request("group_leave", {{"jid", jid}})["ok"], true);
  EXPECT_EQ(bridge.Request("send_text", {{"to", jid}, {"text", "hi"}})["error"]["code"], "not_in_group");
  EXPECT_EQ(bridge.Request("group_info", {{"jid", jid}})["error"]["code"], "not_in_group");
}

TEST_F(Emulator, ContactsIncludeThePushNamesSeenOnMessages) {
  auto& bridge = Start();
  control_.Call({{"cmd", "contact"}, {"jid", kPeer}, {"name", "Budi"}});
  control_.Call({{"cmd", "inject"}, {"from", kPeer}, {"push_name", "budi"}});
  control_.Call({{"cmd", "inject"}, {"from", kStranger}, {"push_name", "Dewi"}});
  ASSERT_TRUE(bridge.NextEvent("message"));
  const json expected = {{"contacts",
                          {{{"jid", kStranger}, {"name", ""}, {"notify", "Dewi"}, {"number", "628555444333"}},
                           {{"jid", kPeer}, {"name", "Budi"}, {"notify", "budi"}}}}};
  const auto listed = bridge.Request("contacts_list")["result"];
  EXPECT_TRUE(Contains(listed, expected)) << listed.dump();
}

TEST_F(Emulator, BlockingIsKeptInTheBlocklist) {
  auto& bridge = Start();
  EXPECT_EQ(bridge.Request("block", {{"jid", kPeer}, {"action", "block"}})["ok"], true);
  EXPECT_EQ(bridge.Request("block", {{"jid", kStranger}, {"action", "block"}})["ok"], true);
  EXPECT_EQ(bridge.Request("block", {{"jid", kPeer}, {"action", "unblock"}})["ok"], true);
  EXPECT_EQ(bridge.Request("blocklist")["result"], json({{"jids", {kStranger}}}));
  control_.Call({{"cmd", "blocklist"}, {"jids", json::array()}});
  EXPECT_EQ(bridge.Request("blocklist")["result"], json({{"jids", json::array()}}));
}

struct InjectedChange {
  std::string name;
  json change;  // the control group_event, without cmd and jid
  json info;    // members of group_info afterwards
};
void PrintTo(const InjectedChange& c, std::ostream* os) {
  *os << c.name;
}

class GroupEvents : public Emulator, public ::testing::WithParamInterface<InjectedChange> {};

TEST_P(GroupEvents, ChangeTheGroupAndAreReported) {
  auto& bridge = Start();
  control_.Call({{"cmd", "group"}, {"jid", kGroup}, {"name", "Team"}, {"participants", {kPeer, kAccount}}});
  json change = GetParam().change;
  change["cmd"] = "group_event";
  change["jid"] = kGroup;
  change["actor"] = kPeer;
  control_.Call(change);
  const auto event = bridge.NextEvent("group_update");
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, json({{"jid", kGroup},
                          {"action", GetParam().change["action"]},
                          {"participants", GetParam().change.value("participants", json::array())},
                          {"actor", kPeer}}));
  const auto info = bridge.Request("group_info", {{"jid", kGroup}});
  EXPECT_TRUE(Contains(info, GetParam().info)) << info.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Injected, GroupEvents,
    ::testing::Values(
        InjectedChange{
            "Add", {{"action", "add"}, {"participants", {kStranger}}}, {{"result", {{"size", 3}}}}},
        InjectedChange{"Promote",
                       {{"action", "promote"}, {"participants", {kAccount}}},
                       {{"result", {{"participants", {{{"role", "member"}}, {{"role", "admin"}}}}}}}},
        InjectedChange{
            "Subject", {{"action", "subject"}, {"subject", "Crew"}}, {{"result", {{"name", "Crew"}}}}},
        InjectedChange{
            "Announce", {{"action", "announce"}, {"value", true}}, {{"result", {{"announce", true}}}}},
        InjectedChange{"TheAccountRemoved",
                       {{"action", "remove"}, {"participants", {kAccount}}},
                       {{"error", {{"code", "not_in_group"}}}}}),
    [](const auto& info) { return info.param.name; });

// ---- inbound ----

struct InboundCase {
  std::string name;
  json inject;   // the control inject, without cmd
  json message;  // members of the event's message
  json media;    // members of its media; null: none
};
void PrintTo(const InboundCase& c, std::ostream* os) {
  *os << c.name;
}

class InboundKinds : public Emulator, public ::testing::WithParamInterface<InboundCase> {};

TEST_P(InboundKinds, ComesInWhatsAppsProtobufForm) {
  auto& bridge = Start();
  json inject = GetParam().inject;
  inject["cmd"] = "inject";
  inject["from"] = kPeer;
  const auto injected = control_.Call(inject);
  ASSERT_EQ(injected["emitted"], true);
  const auto event = bridge.NextEvent("message");
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["id"], injected["id"]);
  EXPECT_TRUE(Contains((*event)["message"], GetParam().message)) << (*event)["message"].dump();
  if (GetParam().media.is_null()) {
    EXPECT_TRUE((*event)["media"].is_null()) << (*event)["media"].dump();
  } else {
    EXPECT_TRUE(Contains((*event)["media"], GetParam().media)) << (*event)["media"].dump();
  }
  EXPECT_FALSE(event->contains("poll_vote"));
}

const json kQuote = {{"id", "3A11"}, {"participant", kPeer}, {"text", "Monas"}};

json Quoting(const std::string& kind) {
  json quote = kQuote;
  quote["kind"] = kind;
  return quote;
}

json Replying(const json& quoted_message) {
  return {{"contextInfo", {{"stanzaId", "3A11"}, {"participant", kPeer}, {"quotedMessage", quoted_message}}}};
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, InboundKinds,
    ::testing::Values(
        InboundCase{
            "Video",
            {{"kind", "video"}, {"caption", "clip"}, {"gif", true}},
            {{"videoMessage", {{"caption", "clip"}, {"gifPlayback", true}, {"mimetype", "video/mp4"}}}},
            {{"kind", "video"}, {"caption", "clip"}, {"mimetype", "video/mp4"}}},
        InboundCase{
            "VoiceNote",
            {{"kind", "voice"}, {"seconds", 7}},
            {{"audioMessage", {{"ptt", true}, {"seconds", 7}, {"mimetype", "audio/ogg; codecs=opus"}}}},
            {{"kind", "voice"}}},
        InboundCase{"Audio",
                    {{"kind", "audio"}, {"mimetype", "audio/mpeg"}},
                    {{"audioMessage", {{"mimetype", "audio/mpeg"}}}},
                    {{"kind", "audio"}, {"mimetype", "audio/mpeg"}}},
        InboundCase{"Sticker",
                    {{"kind", "sticker"}, {"animated", true}},
                    {{"stickerMessage", {{"mimetype", "image/webp"}, {"isAnimated", true}}}},
                    {{"kind", "sticker"}}},
        InboundCase{"Location",
                    {{"kind", "location"},
                     {"latitude", -8.65},
                     {"longitude", 115.2167},
                     {"name", "Pasar"},
                     {"address", "Denpasar"}},
                    {{"locationMessage",
                      {{"degreesLatitude", -8.65},
                       {"degreesLongitude", 115.2167},
                       {"name", "Pasar"},
                       {"address", "Denpasar"}}}},
                    nullptr},
        InboundCase{"LiveLocation",
                    {{"kind", "live_location"}, {"latitude", 1.5}, {"longitude", 2.5}},
                    {{"liveLocationMessage", {{"degreesLatitude", 1.5}, {"degreesLongitude", 2.5}}}},
                    nullptr},
        InboundCase{"OneContact",
                    {{"kind", "contacts"}, {"contacts", {{{"name", "Sari"}, {"vcard", kVcard}}}}},
                    {{"contactMessage", {{"displayName", "Sari"}, {"vcard", kVcard}}}},
                    nullptr},
        InboundCase{"SeveralContacts",
                    {{"kind", "contacts"}, {"contacts", Contacts(3)}},
                    {{"contactsArrayMessage",
                      {{"contacts",
                        {{{"displayName", "Budi"}, {"vcard", kVcard}},
                         {{"displayName", "Budi"}},
                         {{"vcard", kVcard}}}}}}},
                    nullptr},
        InboundCase{"Reaction",
                    {{"kind", "reaction"}, {"target", "3A22"}, {"emoji", "\u2764\uFE0F"}},
                    {{"reactionMessage",
                      {{"key", {{"id", "3A22"}, {"remoteJid", kPeer}, {"fromMe", false}}},
                       {"text", "\u2764\uFE0F"}}}},
                    nullptr},
        InboundCase{"ReactionRemoved",
                    {{"kind", "reaction"}, {"target", "3A22"}, {"emoji", ""}},
                    {{"reactionMessage", {{"key", {{"id", "3A22"}}}, {"text", ""}}}},
                    nullptr},
        InboundCase{
            "Poll",
            {{"kind", "poll"}, {"name", "Kapan?"}, {"options", {"Senin", "Selasa"}}, {"selectable_count", 2}},
            {{"pollCreationMessageV3",
              {{"name", "Kapan?"},
               {"options", {{{"optionName", "Senin"}}, {{"optionName", "Selasa"}}}},
               {"selectableOptionsCount", 2}}},
             {"messageContextInfo", json::object()}},
            nullptr},
        InboundCase{
            "FirstPollVersion",
            {{"kind", "poll"}, {"poll_version", 1}},
            {{"pollCreationMessage", {{"options", {{{"optionName", "yes"}}, {{"optionName", "no"}}}}}}},
            nullptr},
        InboundCase{"Edit",
                    {{"kind", "edit"}, {"target", "3A33"}, {"text", "fixed"}},
                    {{"protocolMessage",
                      {{"type", "MESSAGE_EDIT"},
                       {"key", {{"id", "3A33"}}},
                       {"editedMessage", {{"conversation", "fixed"}}}}}},
                    nullptr},
        InboundCase{
            "Revoke",
            {{"kind", "revoke"}, {"target", "3A33"}},
            {{"protocolMessage", {{"type", "REVOKE"}, {"key", {{"id", "3A33"}, {"remoteJid", kPeer}}}}}},
            nullptr},
        InboundCase{"RevokeGivenWhole",
                    {{"message", {{"protocolMessage", {{"type", 0}, {"key", {{"id", "3A33"}}}}}}}},
                    {{"protocolMessage", {{"type", "REVOKE"}}}},
                    nullptr},
        InboundCase{"ReplyToALocation",
                    {{"kind", "text"}, {"text", "there"}, {"quoted", Quoting("location")}},
                    {{"extendedTextMessage", Replying({{"locationMessage", {{"name", "Monas"}}}})}},
                    nullptr},
        InboundCase{"ReplyToAVoiceNote",
                    {{"kind", "text"}, {"text", "ok"}, {"quoted", Quoting("voice")}},
                    {{"extendedTextMessage", Replying({{"audioMessage", {{"ptt", true}}}})}},
                    nullptr},
        InboundCase{"AnImageReplyingToAPoll",
                    {{"kind", "image"}, {"caption", "menu"}, {"quoted", Quoting("poll")}},
                    {{"imageMessage", Replying({{"pollCreationMessageV3", {{"name", "Monas"}}}})}},
                    {{"kind", "image"}}},
        InboundCase{"APollReplyingToText",
                    {{"kind", "poll"}, {"quoted", Quoting("text")}},
                    {{"pollCreationMessageV3", Replying({{"conversation", "Monas"}})}},
                    nullptr},
        InboundCase{"DisappearingMessageUnwrapped",
                    {{"message",
                      {{"ephemeralMessage",
                        {{"message", {{"audioMessage", {{"ptt", true}, {"mimetype", "audio/ogg"}}}}}}}}}},
                    {{"audioMessage", {{"ptt", true}}}},
                    {{"kind", "voice"}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Emulator, DeviceBookkeepingIsNotPassedOn) {
  auto& bridge = Start();
  const json silent = {{"cmd", "inject"},
                       {"from", kPeer},
                       {"message", {{"protocolMessage", {{"type", "HISTORY_SYNC_NOTIFICATION"}}}}}};
  EXPECT_EQ(control_.Call(silent)["emitted"], false);
  EXPECT_FALSE(bridge.NextEvent("message", std::chrono::milliseconds(300)));
}

TEST_F(Emulator, VersionOnePassesNeitherEditsNorVoiceNotes) {
  auto& bridge = Start("1");
  EXPECT_EQ(
      control_.Call({{"cmd", "inject"}, {"kind", "edit"}, {"target", "3A33"}, {"text", "x"}})["emitted"],
      false);
  EXPECT_EQ(control_.Call({{"cmd", "inject"}, {"kind", "revoke"}, {"target", "3A33"}})["emitted"], false);
  control_.Call({{"cmd", "inject"}, {"kind", "voice"}, {"id", "V1"}});
  const auto voice = bridge.NextEvent("message");
  ASSERT_TRUE(voice);
  EXPECT_EQ((*voice)["id"], "V1");  // the first event: the edit and the deletion stayed silent
  EXPECT_EQ((*voice)["media"]["kind"], "audio");
  EXPECT_EQ((*voice)["message"]["audioMessage"]["ptt"], true);
}

TEST_F(Emulator, VotesAreReadOnPollsWhoseSecretTheBridgeHolds) {
  auto& bridge = Start();
  const auto sent =
      bridge.Request("send_poll", {{"to", kPeer}, {"name", "Lunch?"}, {"options", {"rice", "soup", "tea"}}});
  const auto ours = sent["result"]["message_id"].get<std::string>();
  control_.Call({{"cmd", "inject"}, {"kind", "poll"}, {"id", "3A44"}, {"options", {"yes", "no"}}});
  ASSERT_TRUE(bridge.NextEvent("message"));

  auto vote = [&](const std::string& poll, const json& selected) {
    json inject = {{"cmd", "inject"},
                   {"kind", "poll_vote"},
                   {"from", kPeer},
                   {"poll_vote", {{"poll_id", poll}, {"selected", selected}}}};
    control_.Call(inject);
    auto event = bridge.NextEvent("message");
    return event ? *event : json();
  };
  const auto on_ours = vote(ours, {"soup", "tea"});
  EXPECT_EQ(on_ours["poll_vote"], json({{"poll_id", ours}, {"selected", {"soup", "tea"}}}));
  EXPECT_EQ(on_ours["message"]["pollUpdateMessage"]["pollCreationMessageKey"],
            json({{"remoteJid", kPeer}, {"fromMe", true}, {"id", ours}}));
  EXPECT_EQ(vote("3A44", {"no"})["poll_vote"]["selected"], json({"no"}));
  EXPECT_EQ(vote("3A44", json::array())["poll_vote"]["selected"], json::array());  // the vote taken back
  // A poll the bridge never saw: the vote cannot be decrypted.
  EXPECT_EQ(vote("3A55", {"yes"})["poll_vote"], json({{"poll_id", "3A55"}, {"selected", nullptr}}));
  const auto refused =
      control_.Raw({{"cmd", "inject"}, {"kind", "poll_vote"}, {"poll_id", ours}, {"selected", {"pizza"}}});
  EXPECT_EQ(refused["error"]["code"], "bad_request");
}

TEST_F(Emulator, InboundMediaOfTheNewKindsCanBeDownloaded) {
  auto& bridge = Start();
  const auto given = folder_.Write("note.ogg", "OggS and the rest of a voice note");
  const auto with_file = control_.Call({{"cmd", "inject"}, {"kind", "voice"}, {"file", given}});
  const auto without = control_.Call({{"cmd", "inject"}, {"kind", "sticker"}});
  const auto dest = folder_.File("downloaded.bin");
  auto downloaded = bridge.Request("download_media", {{"message_id", with_file["id"]}, {"dest_path", dest}});
  EXPECT_EQ(downloaded["result"]["mimetype"], "audio/ogg; codecs=opus");
  EXPECT_EQ(testsupport::ReadFileText(dest), "OggS and the rest of a voice note");
  bridge.Request("download_media", {{"message_id", without["id"]}, {"dest_path", dest}});
  const auto sticker = testsupport::ReadFileText(dest);
  EXPECT_EQ(sticker.substr(0, 4), "RIFF");
  EXPECT_EQ(sticker.substr(8, 4), "WEBP");
}

}  // namespace
}  // namespace zelvora::testing_support
