// The bridge client against the real emulator binary: framing, id matching, deadlines, dead and
// misbehaving bridges.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "modules/wamd/bridge_client.hpp"
#include "support/temp_dir.hpp"
#include "support/wa_emulator.hpp"

namespace zelvora::wamd {
namespace {

using nlohmann::json;
using testing_support::EmulatorCommand;
using testing_support::EmulatorControl;
using testsupport::TempDir;

// Exercises BridgeClient against real child processes, either the emulator or short shell
// commands. The fixture ties two channels to one emulator: the client starts it and talks to it as
// its bridge, while control_ finds it through the port file and scripts delays, failures, crashes
// and incoming messages. A test starts a client, may script some behaviour, then checks the reply
// or error and whether the client is still usable. Tests without the fixture cover start-up,
// stopping and the command helpers.
class BridgeWithEmulator : public ::testing::Test {
 protected:
  // All limits are generous, so a slow machine does not fail a test; tests about deadlines shorten
  // just the one they need.
  BridgeOptions Options() {
    BridgeOptions options;
    options.argv = EmulatorCommand(port_file_);
    options.ready_timeout = std::chrono::seconds(10);
    options.request_timeout = std::chrono::seconds(10);
    options.send_timeout = std::chrono::seconds(10);
    return options;
  }

  // Uses EXPECT because gtest's ASSERT macros work only in functions returning void. A failed
  // start gives null, which callers must check before using the client.
  std::unique_ptr<BridgeClient> StartClient(BridgeOptions options) {
    auto client = BridgeClient::Start(std::move(options));
    EXPECT_TRUE(client.ok()) << (client.ok() ? "" : client.error().text);
    return client.ok() ? std::move(*client) : nullptr;
  }

  // A bridge with a linked, connected account.
  std::unique_ptr<BridgeClient> StartLinked(BridgeOptions options) {
    auto client = StartClient(std::move(options));
    if (!client) return nullptr;
    // Linking takes three steps in this order: open a session, request a pairing code, then let
    // the control channel confirm it in place of the phone's user.
    EXPECT_TRUE(client->Call("open", {{"session_path", folder_.File("session.json")}}).ok());
    EXPECT_TRUE(client->Call("pair_code", {{"phone", "628111222333"}}).ok());
    control_.Call({{"cmd", "confirm_link_code"}});
    return client;
  }

  // The order of these members matters: port_file_ is built from folder_ and control_ from
  // port_file_. Destruction runs backwards, so the folder goes last.
  TempDir folder_;
  std::string port_file_ = folder_.File("control.port");
  EmulatorControl control_{port_file_};
};

TEST_F(BridgeWithEmulator, ReportsReadyAndAnswersRequests) {
  auto client = StartClient(Options());
  ASSERT_TRUE(client);
  // Both sides speak version 2: the highest both know.
  EXPECT_EQ(client->ReadyInfo()["protocol"], 2);
  EXPECT_EQ(client->Protocol(), 2);
  auto opened = client->Call("open", {{"session_path", folder_.File("session.json")}});
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  EXPECT_EQ((*opened)["paired"], false);
  EXPECT_TRUE((*opened)["jid"].is_null());
  ASSERT_TRUE(client->Call("connect").ok());
  auto status = client->Call("status");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["connected"], true);
  EXPECT_EQ((*status)["logged_in"], false);
  EXPECT_TRUE(client->Usable());
}

TEST_F(BridgeWithEmulator, MatchesRepliesThatComeOutOfOrder) {
  auto client = StartLinked(Options());
  ASSERT_TRUE(client);
  // The 400 ms delay holds back the reply to the send, leaving time for the status reply to
  // overtake it.
  control_.Call({{"cmd", "delay"}, {"command", "send_text"}, {"ms", 400}});
  auto slow = std::async(std::launch::async, [&] {
    return client->Call("send_text", {{"to", "628999888777@s.whatsapp.net"}, {"text", "first"}});
  });
  // The status request is written after the send and answered before it.
  ASSERT_TRUE(testing_support::WaitFor([&] {
    // The emulator's own list of received sends shows that the first request has arrived. Without
    // this wait the async thread might write it only after the status request, and nothing would
    // be out of order.
    return control_.Call({{"cmd", "requests"}, {"command", "send_text"}})["requests"].size() == 1;
  }));
  auto status = client->Call("status");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["logged_in"], true);
  auto sent = slow.get();
  ASSERT_TRUE(sent.ok()) << sent.error().text;
  EXPECT_TRUE((*sent)["message_id"].is_string());
  // A message_id together with no "connected" field shows that the send got its own reply and not
  // the one for status.
  EXPECT_FALSE((*sent).contains("connected"));
}

// One refusal to provoke. The cmd "send_unpaired" is a marker and not a bridge command: the test
// turns it into send_text on a client that was not linked.
struct ErrorCase {
  std::string name;
  json setup;  // a control command run first (null: none)
  std::string cmd;
  json args;
  std::string code;
  std::string text;  // expected text; empty: not checked
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class BridgeErrors : public BridgeWithEmulator, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(BridgeErrors, ComeBackWithTheBridgeCodeAndTheEngineTexts) {
  const auto& c = GetParam();
  auto client = c.cmd == "send_unpaired" ? StartClient(Options()) : StartLinked(Options());
  ASSERT_TRUE(client);
  if (c.cmd == "send_unpaired") {
    // The session is opened but not paired, which is the state the NotPaired case needs.
    ASSERT_TRUE(client->Call("open", {{"session_path", folder_.File("s.json")}}).ok());
  }
  if (!c.setup.is_null()) control_.Call(c.setup);
  auto reply = client->Call(c.cmd == "send_unpaired" ? "send_text" : c.cmd, c.args);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code, c.code);
  if (!c.text.empty()) {
    EXPECT_EQ(reply.error().text, c.text);
  }
  // A refused request is an answer: the bridge stays usable.
  EXPECT_TRUE(client->Usable());
  // A full round trip after the refusal shows that the connection still works, beyond what the
  // Usable flag says.
  EXPECT_TRUE(client->Call("ping").ok());
}

// The first two cases expect fixed texts from constants, the scripted failure expects its own
// message passed through, and the last three check only the code. A nullptr setup becomes JSON
// null, so no control command runs first. The lambda turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeErrors,
    ::testing::Values(
        ErrorCase{"NotPaired",
                  nullptr,
                  "send_unpaired",
                  {{"to", "628123456789@s.whatsapp.net"}, {"text", "x"}},
                  "not_paired",
                  std::string(kNoDeviceText)},
        ErrorCase{"NotInGroup",
                  {{"cmd", "group"}, {"jid", "120363000000000001@g.us"}, {"name", "Team"}, {"member", false}},
                  "send_text",
                  {{"to", "120363000000000001@g.us"}, {"text", "x"}},
                  "not_in_group",
                  std::string(kNotInGroupText)},
        ErrorCase{
            "ScriptedSendFailure",
            {{"cmd", "fail"}, {"command", "send_text"}, {"code", "wa_479"}, {"message", "rate limited"}},
            "send_text",
            {{"to", "628123456789@s.whatsapp.net"}, {"text", "x"}},
            "wa_479",
            "rate limited"},
        ErrorCase{
            "InvalidAddress", nullptr, "send_text", {{"to", "nobody"}, {"text", "x"}}, "invalid_jid", ""},
        ErrorCase{"UnknownCommand", nullptr, "fly", json::object(), "unknown_command", ""},
        ErrorCase{"MissingArgument", nullptr, "group_info", json::object(), "bad_request", ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(BridgeWithEmulator, AMissedDeadlineFailsTheClientForGood) {
  auto options = Options();
  options.request_timeout = std::chrono::milliseconds(300);
  auto client = StartClient(options);
  ASSERT_TRUE(client);
  // The emulator leaves status unanswered, so only the 300 ms limit can end the call.
  control_.Call({{"cmd", "hang"}, {"command", "status"}});
  auto reply = client->Call("status");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code, "timeout");
  EXPECT_FALSE(client->Usable());
  // Later calls do not wait for another deadline: the engine ends its pass.
  auto next = client->Call("ping");
  ASSERT_FALSE(next.ok());
  // The call that missed the deadline reports "timeout"; calls after it report "bridge_failed",
  // because the client has already given up on the bridge.
  EXPECT_EQ(next.error().code, "bridge_failed");
}

TEST_F(BridgeWithEmulator, SendsHaveTheirOwnLongerDeadline) {
  auto options = Options();
  options.request_timeout = std::chrono::milliseconds(100);
  options.send_timeout = std::chrono::seconds(10);
  auto client = StartLinked(options);
  ASSERT_TRUE(client);
  // 500 ms lies between the two limits: under the 100 ms request limit this send would fail, under
  // the 10 s send limit it passes.
  control_.Call({{"cmd", "delay"}, {"command", "send_text"}, {"ms", 500}});
  auto sent = client->Call("send_text", {{"to", "628123456789@s.whatsapp.net"}, {"text", "slow but fine"}});
  EXPECT_TRUE(sent.ok()) << sent.error().text;
  EXPECT_TRUE(client->Usable());
}

TEST_F(BridgeWithEmulator, ABridgeDyingMidSendFailsThePendingRequestAtOnce) {
  auto client = StartLinked(Options());
  ASSERT_TRUE(client);
  control_.Call({{"cmd", "crash"}, {"command", "send_text"}, {"stage", "after_send"}});
  auto sent = client->Call("send_text", {{"to", "628123456789@s.whatsapp.net"}, {"text", "lost reply"}});
  ASSERT_FALSE(sent.ok());
  // The code is "bridge_failed" and not "timeout", so the call ended because the death was noticed
  // and not because the 10 s send limit ran out.
  EXPECT_EQ(sent.error().code, "bridge_failed");
  EXPECT_FALSE(client->Usable());
  EXPECT_FALSE(client->Call("ping").ok());
}

TEST_F(BridgeWithEmulator, AnExitedBridgeEndsTheClient) {
  auto client = StartClient(Options());
  ASSERT_TRUE(client);
  // Raw is used because the emulator may be gone before it answers, and Call would turn the
  // missing reply into a test failure.
  control_.Raw({{"cmd", "exit"}, {"status", 0}});
  // No request is pending, so the client has to notice the exit by itself; that happens at some
  // later moment, hence the polling.
  EXPECT_TRUE(testing_support::WaitFor([&] { return !client->Usable(); }));
  EXPECT_FALSE(client->FailureReason().empty());
  EXPECT_EQ(client->Call("ping").error().code, "bridge_failed");
}

TEST_F(BridgeWithEmulator, GarbageOnStdoutIsIgnoredAndLoggedWithoutItsContent) {
  auto client = StartClient(Options());
  ASSERT_TRUE(client);
  ::testing::internal::CaptureStderr();
  // The text carries a marker, "secret-looking", that the log check below can search for.
  control_.Call({{"cmd", "garbage"}, {"text", "secret-looking garbage {not json"}});
  // This line is valid JSON but an array and not an object, so it covers a second kind of
  // non-protocol line.
  control_.Call({{"cmd", "garbage"}, {"text", "[1,2,3]"}});
  // Sent after the garbage, so its reply shows that the reader got past those lines before the
  // capture ends.
  auto pong = client->Call("ping");
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(pong.ok());
  EXPECT_TRUE(client->Usable());
  EXPECT_NE(log.find("non-protocol line"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret-looking"), std::string::npos) << log;
}

TEST_F(BridgeWithEmulator, ForwardsTheBridgeLogWithAPrefix) {
  auto client = StartClient(Options());
  ASSERT_TRUE(client);
  ::testing::internal::CaptureStderr();
  // Raw again, since the exiting emulator may not reply.
  control_.Raw({{"cmd", "exit"}, {"status", 0}});
  testing_support::WaitFor([&] { return !client->Usable(); });
  client.reset();  // joins the stderr reader: everything the bridge wrote is logged by now
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("bridge: emulator: exiting, as scripted"), std::string::npos) << log;
}

TEST_F(BridgeWithEmulator, QueuesEventsInOrder) {
  auto client = StartLinked(Options());
  ASSERT_TRUE(client);
  // The loop collects events until 200 ms pass without one. That checks the order of the two
  // events left by linking and empties the queue for the injected message.
  std::vector<std::string> names;
  while (auto event = client->NextEvent(std::chrono::milliseconds(200))) names.push_back(event->name);
  EXPECT_EQ(names, (std::vector<std::string>{"paired", "connected"}));
  control_.Call({{"cmd", "inject"}, {"kind", "text"}, {"from", "628555000111"}, {"text", "halo"}});
  auto event = client->NextEvent(std::chrono::seconds(5));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->name, "message");
  EXPECT_EQ(event->data["message"]["conversation"], "halo");
  // The bare number given as "from" comes back as a full address, and for a direct message that
  // address is also the chat.
  EXPECT_EQ(event->data["chat"], "628555000111@s.whatsapp.net");
  // One injection must give exactly one event, so a short wait finds nothing more.
  EXPECT_FALSE(client->NextEvent(std::chrono::milliseconds(50)));
}

TEST_F(BridgeWithEmulator, InboundMessageIdsDoNotRepeatAcrossEmulatorRestarts) {
  // The engine starts a fresh bridge for every pass: counting deliveries by id needs ids that a new run
  // of the emulator does not hand out again.
  std::set<std::string> ids;
  constexpr int kRuns = 2;
  constexpr int kPerRun = 3;
  for (int run = 0; run < kRuns; ++run) {
    auto client = StartClient(Options());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Call("open", {{"session_path", folder_.File("session.json")}}).ok());
    if (run == 0) {
      ASSERT_TRUE(client->Call("pair_code", {{"phone", "628111222333"}}).ok());
      control_.Call({{"cmd", "confirm_link_code"}});
    } else {
      ASSERT_TRUE(client->Call("connect").ok());
    }
    for (int n = 0; n < kPerRun; ++n) {
      const auto injected = control_.Call({{"cmd", "inject"}, {"kind", "text"}, {"text", "halo"}});
      ids.insert(injected.value("id", ""));
    }
    client.reset();
    control_.Forget();
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kRuns * kPerRun));
}

TEST_F(BridgeWithEmulator, InboundAttachmentsCanBeDownloaded) {
  auto client = StartLinked(Options());
  ASSERT_TRUE(client);
  // Discards the events left over from linking, so the next one is the injected image.
  while (client->NextEvent(std::chrono::milliseconds(100))) {
  }
  // The returned id is kept because download_media names the attachment by its message id.
  const auto injected = control_.Call(
      {{"cmd", "inject"},
       {"kind", "image"},
       {"group", "120363000000000001@g.us"},
       {"caption", "hi"},
       {"quoted", {{"id", "Q1"}, {"participant", "628222@s.whatsapp.net"}, {"text", "earlier"}}}});
  auto event = client->NextEvent(std::chrono::seconds(5));
  ASSERT_TRUE(event);
  const auto& data = event->data;
  EXPECT_EQ(data["is_group"], true);
  EXPECT_EQ(data["chat"], "120363000000000001@g.us");
  EXPECT_EQ(data["media"]["kind"], "image");
  EXPECT_EQ(data["message"]["imageMessage"]["caption"], "hi");
  // The id and text given under "quoted" reappear inside the image's own contextInfo, nested as a
  // message of their own.
  EXPECT_EQ(data["message"]["imageMessage"]["contextInfo"]["stanzaId"], "Q1");
  EXPECT_EQ(data["message"]["imageMessage"]["contextInfo"]["quotedMessage"]["conversation"], "earlier");

  const auto dest = folder_.File("inbound.bin");
  auto downloaded = client->Call("download_media", {{"message_id", injected["id"]}, {"dest_path", dest}});
  ASSERT_TRUE(downloaded.ok()) << downloaded.error().text;
  EXPECT_EQ((*downloaded)["mimetype"], "image/png");
  // A PNG file starts with one non-ASCII byte followed by the letters "PNG", so the check skips
  // index 0.
  EXPECT_EQ(testsupport::ReadFileText(dest).substr(1, 3), "PNG");
  EXPECT_EQ(client->Call("download_media", {{"message_id", "nope"}, {"dest_path", dest}}).error().code,
            "not_found");
}

struct StartCase {
  std::string name;
  std::vector<std::string> argv;
  int protocol;  // the version agreed; 0: the start fails
};

class BridgeStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(BridgeStart, NeedsAReadyLineWithProtocolOneOrTwo) {
  BridgeOptions options;
  options.argv = GetParam().argv;
  options.ready_timeout = std::chrono::milliseconds(1500);
  auto client = BridgeClient::Start(options);
  ASSERT_EQ(client.ok(), GetParam().protocol != 0) << (client.ok() ? "" : client.error().text);
  if (client.ok()) EXPECT_EQ((*client)->Protocol(), GetParam().protocol);
}

std::vector<std::string> ReadyWith(const std::string& protocol) {
  return {"sh", "-c", R"(echo '{"event":"ready","data":{"protocol":)" + protocol + R"(}}'; cat >/dev/null)"};
}

INSTANTIATE_TEST_SUITE_P(
    Commands, BridgeStart,
    ::testing::Values(
        StartCase{"MissingProgram", {"/nonexistent/zelvora-bridge"}, 0}, StartCase{"EmptyCommand", {}, 0},
        StartCase{"ExitsAtOnce", {"true"}, 0},
        StartCase{"OnlyGarbage", {"sh", "-c", "echo hello; sleep 5"}, 0},
        StartCase{"ProtocolOne", ReadyWith("1"), 1}, StartCase{"ProtocolTwo", ReadyWith("2"), 2},
        StartCase{"ProtocolThree", ReadyWith("3"), 0}, StartCase{"ProtocolZero", ReadyWith("0"), 0},
        StartCase{"ProtocolAsText", ReadyWith(R"("2")"), 0},
        StartCase{"ProtocolFraction", ReadyWith("1.5"), 0},
        // The bridge learns the versions from its environment: a version-1 bridge checks the lowest, a
        // version-2 bridge speaks the highest both know.
        StartCase{
            "LowestFromEnvironment",
            {"sh", "-c",
             R"(echo "{\"event\":\"ready\",\"data\":{\"protocol\":$ZELVORA_BRIDGE_PROTOCOL}}"; cat >/dev/null)"},
            1},
        StartCase{
            "HighestFromEnvironment",
            {"sh", "-c",
             R"(echo "{\"event\":\"ready\",\"data\":{\"protocol\":$ZELVORA_BRIDGE_PROTOCOL_MAX}}"; cat >/dev/null)"},
            2}),
    [](const auto& info) { return info.param.name; });

TEST(BridgeStop, KillsABridgeThatIgnoresTheEndOfItsInput) {
  BridgeOptions options;
  // An ignored signal stays ignored across exec, so sleep disregards TERM just as the shell did.
  // It does not read its input either, so closing that does not end it, and only a kill stops it
  // before 600 seconds.
  options.argv = {"sh", "-c",
                  R"(trap '' TERM; echo '{"event":"ready","data":{"protocol":1}}'; exec sleep 600)"};
  auto client = BridgeClient::Start(options);
  ASSERT_TRUE(client.ok()) << client.error().text;
  client->reset();  // must return: the grace period ends in a kill of the whole group
  // Reaching this line is the result being tested; a reset that waited for sleep would hang here.
  SUCCEED();
}

// The bridge is a program of its own: it gets what it needs to start, Node's variables and its own
// settings, never the gateway's secrets (configuration overrides live in the gateway's environment).
TEST(BridgeEnvironment, HoldsWhatTheBridgeNeedsAndNoneOfTheGatewaysSecrets) {
  TempDir folder;
  const auto dump = folder.File("env.txt");
  const std::pair<const char*, const char*> ours[] = {
      {"DATABASE_PASSWORD", "s3cret"},       {"UPDATE_DOWNLOAD_KEY", "k3y"},
      {"AWS_SECRET_ACCESS_KEY", "aws"},      {"NODE_OPTIONS", "--max-old-space-size=256"},
      {"ZELVORA_BRIDGE_LOG_LEVEL", "debug"}, {"LC_ALL", "C.UTF-8"}};
  for (const auto& [name, value] : ours) ::setenv(name, value, 1);
  BridgeOptions options;
  options.argv = {"sh", "-c",
                  "env > '" + dump + R"('; echo '{"event":"ready","data":{"protocol":1}}'; cat >/dev/null)"};
  options.extra_env = {"ZELVORA_BRIDGE_WS_URL=ws://127.0.0.1:9"};
  auto client = BridgeClient::Start(options);
  for (const auto& [name, value] : ours) ::unsetenv(name);
  ASSERT_TRUE(client.ok()) << client.error().text;
  const auto env = testsupport::ReadFileText(dump);
  for (const auto* kept :
       {"PATH=", "NODE_OPTIONS=--max-old-space-size=256", "ZELVORA_BRIDGE_LOG_LEVEL=debug",
        "ZELVORA_BRIDGE_PROTOCOL=1", "ZELVORA_BRIDGE_WS_URL=ws://127.0.0.1:9", "LC_ALL=C.UTF-8"})
    EXPECT_NE(env.find(kept), std::string::npos) << kept << " missing in:\n" << env;
  for (const auto* dropped : {"DATABASE_PASSWORD", "UPDATE_DOWNLOAD_KEY", "AWS_SECRET_ACCESS_KEY", "s3cret"})
    EXPECT_EQ(env.find(dropped), std::string::npos) << dropped;
}

// Members of the wrong type are read as absent, never thrown on: the reader thread would end with them.
struct LineCase {
  std::string_view line;
  BridgeLine::Kind kind;
  bool ok;
  json data;  // kEvent: the event's data as handed on
};
class ClassifiesLines : public ::testing::TestWithParam<LineCase> {};
TEST_P(ClassifiesLines, WithoutTrustingMemberTypes) {
  const auto parsed = ClassifyBridgeLine(GetParam().line);
  EXPECT_EQ(parsed.kind, GetParam().kind) << GetParam().line;
  EXPECT_EQ(parsed.ok, GetParam().ok) << GetParam().line;
  if (parsed.kind == BridgeLine::Kind::kEvent) {
    EXPECT_EQ(parsed.event.data, GetParam().data) << GetParam().line;
  }
}
INSTANTIATE_TEST_SUITE_P(
    Lines, ClassifiesLines,
    ::testing::Values(
        LineCase{R"({"id":"1","ok":true,"result":{}})", BridgeLine::Kind::kReply, true, {}},
        LineCase{R"({"id":"1","ok":"x"})", BridgeLine::Kind::kReply, false, {}},
        LineCase{R"({"id":"1","ok":1})", BridgeLine::Kind::kReply, false, {}},
        LineCase{R"({"id":"1","ok":null})", BridgeLine::Kind::kReply, false, {}},
        LineCase{R"({"id":1,"ok":true})", BridgeLine::Kind::kUnaddressed, false, {}},
        LineCase{R"({"event":"qr","data":{"code":"c"}})", BridgeLine::Kind::kEvent, false,
                 json{{"code", "c"}}},
        LineCase{R"({"event":"qr","data":"c"})", BridgeLine::Kind::kEvent, false, json::object()},
        LineCase{R"({"event":"qr","data":[1]})", BridgeLine::Kind::kEvent, false, json::object()},
        LineCase{R"({"event":"qr"})", BridgeLine::Kind::kEvent, false, json::object()},
        LineCase{R"(["id","1"])", BridgeLine::Kind::kNotProtocol, false, {}},
        LineCase{"\r", BridgeLine::Kind::kEmpty, false, {}}));

// Runs of spaces and tabs count as one separator, and blanks at either end add no empty arguments.
// Shell characters have no meaning: "a;rm -rf /" gives the three plain arguments "a;rm", "-rf" and
// "/".
TEST(SplitCommand, SplitsOnBlanksWithoutAShell) {
  EXPECT_EQ(SplitCommand("  node  /opt/zelvora/bridge/index.js\t--x "),
            (std::vector<std::string>{"node", "/opt/zelvora/bridge/index.js", "--x"}));
  EXPECT_EQ(SplitCommand("a;rm -rf /"), (std::vector<std::string>{"a;rm", "-rf", "/"}));
  EXPECT_TRUE(SplitCommand(" \t ").empty());
}

TEST(DefaultBridgeCommand, RunsTheBundledNodeBridge) {
  const auto argv = DefaultBridgeCommand();
  // ASSERT stops the test here on a wrong size, so the index accesses below stay in range.
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(argv[0], "node");
  // Only the end of the path is fixed, so the test does not depend on the folder that holds the
  // bridge.
  EXPECT_TRUE(argv[1].ends_with("/bridge/index.js")) << argv[1];
}

}  // namespace
}  // namespace zelvora::wamd
