// tests/integration/chats_api_test.cpp: the groups, contacts and chats routes of the real binary, with the
// emulator as the bridge: a group created and a participant added through the API, WhatsApp's refusals
// (not an admin, not a participant, no such group or invite) answered with their statuses, invite links
// revoked; and the 503 with its reason where the engine cannot be asked (--mode server, a bridge that
// speaks protocol 1).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/api_client.hpp"
#include "support/gateway_folder.hpp"
#include "support/gateway_process.hpp"
#include "support/run_program.hpp"
#include "support/wa_emulator.hpp"

namespace zelvora {
namespace {

using nlohmann::json;
using testing_support::EmulatorControl;
using testing_support::WaitFor;

constexpr const char* kApiKey = "chats-test-key-0123456789abcdef01";

// The account the emulator links.
constexpr const char* kOwnAddress = "6281234567890@s.whatsapp.net";

// A gateway in `mode` ("" the default: engine and server in one process) on a free port, the emulator
// as its bridge, started through `bridge_prefix` (a program and its arguments, "" for none).
class ChatsGateway {
 public:
  explicit ChatsGateway(const std::string& mode = "", const std::string& bridge_prefix = "")
      : folder_({}, "--control 127.0.0.1:0 --control-file {dir}/control.port"),
        control_(folder_.dir().File("control.port")) {
    if (!bridge_prefix.empty()) {
      auto config = testsupport::ReadFileText(folder_.config());
      const auto emulator = config.find(testsupport::EmulatorBinary().string());
      config.insert(emulator, bridge_prefix + " ");
      folder_.dir().Write("config.yaml", config);
    }
    folder_.SeedSettings(testsupport::QuickSendingSettings(port_, kApiKey));
    std::vector<std::string> args;
    if (!mode.empty()) args = {"--mode", mode};
    program_ = std::make_unique<testsupport::GatewayProcess>(folder_, args);
  }

  bool Serving() const { return testsupport::GatewayApi(port_, kApiKey).WaitUntilServing(); }

  // The engine is online: its bridge answers and is connected.
  bool Online() const {
    return WaitFor(
        [&] {
          const auto device = testsupport::ApiCall(port_, "GET", "/api/device", kApiKey);
          return device.is_object() && device.value("data", json::object()).value("is_connected", false);
        },
        std::chrono::seconds(40));
  }

  testsupport::ApiReply Call(const std::string& method, const std::string& target,
                             const json& body = nullptr) {
    return testsupport::ApiExchange(port_, method, target, kApiKey, body.is_null() ? "" : body.dump());
  }

  EmulatorControl& emulator() { return control_; }
  std::string Log() const { return testsupport::ReadFileText(folder_.dir().File("zelvora.log")); }

 private:
  int port_ = testsupport::FreeLoopbackPort();
  testsupport::GatewayFolder folder_;
  EmulatorControl control_;
  std::unique_ptr<testsupport::GatewayProcess> program_;
};

json Participants(const json& group) {
  json out = json::object();
  for (const auto& p : group.value("participants", json::array()))
    out[p.value("jid", "")] = p.value("role", "");
  return out;
}

TEST(ChatsApi, GroupIsCreatedItsParticipantAddedAndItsInviteRevoked) {
  ChatsGateway gateway;
  ASSERT_TRUE(gateway.Serving()) << gateway.Log();
  ASSERT_TRUE(gateway.Online()) << gateway.Log();

  const auto created =
      gateway.Call("POST", "/api/v1/groups", {{"name", "Team"}, {"participants", {"081111111111"}}});
  ASSERT_EQ(created.status, 200) << created.body.dump();
  const auto group = created.body["data"];
  const auto jid = group.value("jid", "");
  ASSERT_TRUE(jid.ends_with("@g.us")) << group.dump();
  EXPECT_EQ(group["name"], "Team");
  EXPECT_EQ(Participants(group),
            (json{{kOwnAddress, "superadmin"}, {"6281111111111@s.whatsapp.net", "member"}}));

  // One outcome per person: the one whose privacy settings refuse groups and the one already in stay out.
  gateway.emulator().Call(
      {{"cmd", "contact"}, {"jid", "6283333333333@s.whatsapp.net"}, {"refuses_groups", true}});
  const auto added = gateway.Call(
      "POST", "/api/v1/groups/" + jid + "/participants",
      {{"action", "add"}, {"participants", {"+62 822 2222 2222", "6283333333333", "081111111111"}}});
  ASSERT_EQ(added.status, 200) << added.body.dump();
  EXPECT_EQ(added.body["data"]["results"],
            json::parse(R"([{"jid":"6282222222222@s.whatsapp.net","status":"ok"},
      {"jid":"6283333333333@s.whatsapp.net","status":"refused"},
      {"jid":"6281111111111@s.whatsapp.net","status":"already_participant"}])"));
  const auto read = gateway.Call("GET", "/api/v1/groups/" + jid);
  ASSERT_EQ(read.status, 200) << read.body.dump();
  EXPECT_EQ(Participants(read.body["data"])["6282222222222@s.whatsapp.net"], "member") << read.body.dump();
  EXPECT_EQ(read.body["data"]["size"], 3);
  const auto listed = gateway.Call("GET", "/api/v1/groups");
  ASSERT_EQ(listed.status, 200) << listed.body.dump();
  ASSERT_EQ(listed.body["data"].size(), 1u) << listed.body.dump();
  EXPECT_EQ(listed.body["data"][0]["jid"], jid);
  EXPECT_EQ(listed.body["data"][0]["size"], 3);

  const auto invite = gateway.Call("GET", "/api/v1/groups/" + jid + "/invite");
  ASSERT_EQ(invite.status, 200) << invite.body.dump();
  const auto old_code = invite.body["data"].value("code", "");
  EXPECT_EQ(invite.body["data"]["link"], "https://chat.whatsapp.com/" + old_code);
  const auto revoked = gateway.Call("DELETE", "/api/v1/groups/" + jid + "/invite");
  ASSERT_EQ(revoked.status, 200) << revoked.body.dump();
  EXPECT_NE(revoked.body["data"].value("code", ""), old_code);
  const auto stale = gateway.Call("POST", "/api/v1/groups/join", {{"code", old_code}});
  EXPECT_EQ(stale.status, 404) << stale.body.dump();
  EXPECT_EQ(stale.body["error"]["reason"], "not_found");

  const auto log = gateway.Log();
  EXPECT_NE(log.find("Account change: group create " + jid + " 6281111111111@s.whatsapp.net"),
            std::string::npos);
  EXPECT_NE(log.find("Account change: group add " + jid + " 6282222222222@s.whatsapp.net"),
            std::string::npos);
}

// WhatsApp's refusals, each answered with its status and reason, on groups the phone side set up: one
// where the account is a participant but no admin, one it left, and one that does not exist.
struct RefusalCase {
  const char* name;
  std::string method;
  std::string target;
  json body;
  long status;
  std::string reason;
};
void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.name;
}

constexpr const char* kMemberGroup = "120363000000000001@g.us";
constexpr const char* kFormerGroup = "120363000000000002@g.us";
constexpr const char* kNoGroup = "120363000000000003@g.us";
const std::string kMember = std::string("/api/v1/groups/") + kMemberGroup;
const std::string kFormer = std::string("/api/v1/groups/") + kFormerGroup;

TEST(ChatsApi, RefusalsOfWhatsAppKeepTheirStatusAndReason) {
  ChatsGateway gateway;
  ASSERT_TRUE(gateway.Serving()) << gateway.Log();
  ASSERT_TRUE(gateway.Online()) << gateway.Log();
  const std::string owner = "6289999999999@s.whatsapp.net";
  gateway.emulator().Call({{"cmd", "group"},
                           {"jid", kMemberGroup},
                           {"name", "Members"},
                           {"owner", owner},
                           {"participants", {owner, kOwnAddress}}});
  gateway.emulator().Call({{"cmd", "group"},
                           {"jid", kFormerGroup},
                           {"name", "Former"},
                           {"owner", owner},
                           {"participants", {owner}},
                           {"member", false}});

  const std::vector<RefusalCase> cases = {
      {"AddWithoutBeingAdmin",
       "POST",
       kMember + "/participants",
       {{"action", "add"}, {"participants", {"6282222222222"}}},
       403,
       "not_admin"},
      {"RevokeWithoutBeingAdmin", "DELETE", kMember + "/invite", nullptr, 403, "not_admin"},
      {"ReadGroupLeft", "GET", kFormer, nullptr, 403, "not_in_group"},
      {"SubjectOfGroupLeft", "PATCH", kFormer, {{"subject", "New"}}, 403, "not_in_group"},
      {"NoSuchGroup", "GET", std::string("/api/v1/groups/") + kNoGroup, nullptr, 404, "not_found"},
      {"MemberReads", "GET", kMember, nullptr, 200, ""},
      {"MemberLeaves", "POST", kMember + "/leave", nullptr, 200, ""},
      {"ReadAfterLeaving", "GET", kMember, nullptr, 403, "not_in_group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = gateway.Call(c.method, c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body.dump();
    EXPECT_EQ(reply.body["code"], c.status) << reply.body.dump();
    if (!c.reason.empty()) {
      EXPECT_EQ(reply.body["error"]["reason"], c.reason) << reply.body.dump();
    }
  }
}

// Read marks, presence and blocks reach the bridge as the protocol's commands, with the addresses
// normalised.
struct ForwardCase {
  const char* name;
  std::string method;
  std::string target;
  json body;
  std::string command;
  json args;  // members the bridge request carries
};
void PrintTo(const ForwardCase& c, std::ostream* out) {
  *out << c.name;
}

TEST(ChatsApi, ReadMarksPresenceAndBlocksReachWhatsApp) {
  ChatsGateway gateway;
  ASSERT_TRUE(gateway.Serving()) << gateway.Log();
  ASSERT_TRUE(gateway.Online()) << gateway.Log();
  const std::string person = "6281111111111@s.whatsapp.net";
  const std::vector<ForwardCase> cases = {
      {"ReadInAGroup",
       "POST",
       std::string("/api/v1/chats/") + kMemberGroup + "/read",
       {{"message_ids", {"3EB0AAAA", "3EB0BBBB"}}, {"sender", "081111111111"}},
       "read_messages",
       {{"chat", kMemberGroup}, {"message_ids", {"3EB0AAAA", "3EB0BBBB"}}, {"sender", person}}},
      {"Recording",
       "POST",
       "/api/v1/chats/081111111111/presence",
       {{"state", "recording"}},
       "chat_presence",
       {{"to", person}, {"state", "recording"}}},
      {"Block",
       "PUT",
       "/api/v1/contacts/081111111111/block",
       nullptr,
       "block",
       {{"jid", person}, {"action", "block"}}},
      {"Unblock",
       "DELETE",
       "/api/v1/contacts/" + person + "/block",
       nullptr,
       "block",
       {{"jid", person}, {"action", "unblock"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = gateway.Call(c.method, c.target, c.body);
    EXPECT_EQ(reply.status, 200) << reply.body.dump();
    const auto requests = gateway.emulator().Call({{"cmd", "requests"}, {"command", c.command}})["requests"];
    ASSERT_FALSE(requests.empty());
    for (const auto& [key, value] : c.args.items())
      EXPECT_EQ(requests.back()[key], value) << requests.back().dump();
  }
}

// Where the engine cannot be asked, every route says why with 503, before anything reaches WhatsApp.
struct UnavailableCase {
  const char* name;
  std::string mode;
  std::string bridge_prefix;
  std::string reason;
  std::string message_start;
};
void PrintTo(const UnavailableCase& c, std::ostream* out) {
  *out << c.name;
}
class ChatsUnavailable : public ::testing::TestWithParam<UnavailableCase> {};

TEST_P(ChatsUnavailable, AnswersServiceUnavailableWithTheReason) {
  const auto& c = GetParam();
  ChatsGateway gateway(c.mode, c.bridge_prefix);
  ASSERT_TRUE(gateway.Serving()) << gateway.Log();
  if (c.mode.empty()) {
    ASSERT_TRUE(gateway.Online()) << gateway.Log();
  }
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/api/v1/groups"},
      {"POST", "/api/v1/groups/120363012345678901@g.us/leave"},
      {"GET", "/api/v1/contacts"}};
  for (const auto& [method, target] : routes) {
    const auto reply = gateway.Call(method, target);
    EXPECT_EQ(reply.status, 503) << method << " " << target << ": " << reply.body.dump();
    EXPECT_EQ(reply.body["code"], 503) << reply.body.dump();
    EXPECT_EQ(reply.body["success"], false);
    EXPECT_EQ(reply.body["error"]["reason"], c.reason) << reply.body.dump();
    EXPECT_TRUE(reply.body.value("message", "").starts_with(c.message_start)) << reply.body.dump();
  }
  // Input is still checked first: a bad address is the caller's fault wherever the engine runs.
  EXPECT_EQ(gateway.Call("GET", "/api/v1/groups/not-a-group").status, 400);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChatsUnavailable,
    ::testing::Values(UnavailableCase{"ServerMode", "server", "", "engine_elsewhere",
                                      "the WhatsApp engine does not run in this process (--mode server)"},
                      // A version-2 bridge that is not told the engine's highest version speaks version 1.
                      UnavailableCase{"ProtocolOneBridge", "", "/usr/bin/env -u ZELVORA_BRIDGE_PROTOCOL_MAX",
                                      "old_protocol", "the WhatsApp bridge speaks protocol 1 and cannot "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvora
