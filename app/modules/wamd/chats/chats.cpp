// app/modules/wamd/chats/chats.cpp: see chats.hpp. Each call is one bridge command; Ask holds what they
// share (the engine here, a client, the protocol version, the error texts), the Shape functions turn the
// bridge's answers into the documented members.
#include "modules/wamd/chats/chats.hpp"

#include "helper/json_input.hpp"
#include "modules/appflag/appflag.hpp"
#include "modules/wamd/wamd.hpp"

namespace zelvora::wamd::chats {
namespace {

using nlohmann::json;

// One bridge command and what it does, for the refusal of a version-1 bridge.
struct Command {
  std::string_view name;
  std::string_view does;  // "cannot <does>"
  int since_protocol = 2;
};

// Our texts for the codes a caller acts on; the bridge's own text for the rest.
helper::Error Explained(helper::Error error) {
  if (error.code == "not_admin") error.text = "the account is not an admin of that group";
  if (error.code == "not_connected") error.text = "whatsapp client not connected";
  return error;
}

helper::Result<json> Ask(const Command& command, json args = json::object()) {
  if (appflag::Get().mode == "server")
    return helper::MakeError("engine_elsewhere",
                             "the WhatsApp engine does not run in this process (--mode server)");
  const auto client = Wa();
  if (!client || !client->Usable())
    return helper::MakeError("not_connected", "whatsapp client not connected");
  if (client->Protocol() < command.since_protocol)
    return helper::MakeError("old_protocol", "the WhatsApp bridge speaks protocol " +
                                                 std::to_string(client->Protocol()) + " and cannot " +
                                                 std::string(command.does));
  auto answer = client->Call(command.name, std::move(args));
  if (!answer) return Explained(answer.error());
  return answer;
}

helper::Status Done(const helper::Result<json>& answer) {
  if (!answer) return answer.error();
  return {};
}

helper::Error BadReply(std::string_view command) {
  return helper::MakeError("bad_reply", "the WhatsApp bridge answered " + std::string(command) +
                                            " with a reply the protocol does not have");
}

// A text member, or null when it is missing, not a text or empty.
json TextOrNull(const json& value, const char* name) {
  auto text = helper::TextMember(value, name);
  return text.empty() ? json(nullptr) : json(std::move(text));
}

json ShapeGroupSummary(const json& group) {
  return {
      {"jid", helper::TextMember(group, "jid")},          {"name", helper::TextMember(group, "name")},
      {"size", helper::IntMember(group, "size")},         {"owner", TextOrNull(group, "owner")},
      {"creation", helper::IntMember(group, "creation")}, {"announce", helper::BoolMember(group, "announce")},
      {"restrict", helper::BoolMember(group, "restrict")}};
}

// "member", "admin" or "superadmin"; a version-1 style `admin` member ("admin", "superadmin" or null)
// stands in when `role` is missing.
std::string Role(const json& participant) {
  auto role = helper::TextMember(participant, "role");
  if (role.empty()) role = helper::TextMember(participant, "admin");
  return role == "admin" || role == "superadmin" ? role : "member";
}

helper::Result<json> ShapeGroupInfo(const helper::Result<json>& answer, std::string_view command) {
  if (!answer) return answer.error();
  const auto& group = *answer;
  if (!group.is_object() || helper::TextMember(group, "jid").empty()) return BadReply(command);
  json participants = json::array();
  if (const auto list = group.find("participants"); list != group.end() && list->is_array()) {
    for (const auto& participant : *list) {
      auto jid = helper::TextMember(participant, "jid");
      if (jid.empty()) continue;
      participants.push_back(
          {{"jid", std::move(jid)}, {"lid", TextOrNull(participant, "lid")}, {"role", Role(participant)}});
    }
  }
  json shaped = ShapeGroupSummary(group);
  shaped["description"] = helper::TextMember(group, "description");
  // A bridge that leaves `size` out still lists the participants.
  if (shaped["size"] == 0) shaped["size"] = participants.size();
  shaped["participants"] = std::move(participants);
  return shaped;
}

// The array member `name` of an answer object, or bad_reply.
helper::Result<json> ListMember(const helper::Result<json>& answer, const char* name,
                                std::string_view command) {
  if (!answer) return answer.error();
  if (!answer->is_object()) return BadReply(command);
  const auto list = answer->find(name);
  if (list == answer->end() || !list->is_array()) return BadReply(command);
  return *list;
}

helper::Result<json> ShapeInvite(const helper::Result<json>& answer, std::string_view command) {
  if (!answer) return answer.error();
  auto code = helper::TextMember(*answer, "code");
  if (code.empty()) return BadReply(command);
  auto link = helper::TextMember(*answer, "link");
  if (link.empty()) link = "https://chat.whatsapp.com/" + code;
  return json{{"code", std::move(code)}, {"link", std::move(link)}};
}

json Addresses(const std::vector<std::string>& addresses) {
  return json(addresses);
}

constexpr Command kGroupsList{"groups_list", "list groups"};
constexpr Command kGroupInfo{"group_info", "read a group's information"};
constexpr Command kGroupCreate{"group_create", "create groups"};
constexpr Command kGroupParticipants{"group_participants", "change group participants"};
constexpr Command kGroupInviteCode{"group_invite_code", "read invite links"};
constexpr Command kGroupRevokeInvite{"group_revoke_invite", "revoke invite links"};
constexpr Command kGroupJoin{"group_join", "join groups"};
constexpr Command kGroupLeave{"group_leave", "leave groups"};
constexpr Command kGroupSubject{"group_subject", "set a group's subject"};
constexpr Command kGroupDescription{"group_description", "set a group's description"};
constexpr Command kContactsList{"contacts_list", "list contacts"};
constexpr Command kProfilePicture{"profile_picture", "read profile pictures", 1};
constexpr Command kBlock{"block", "block contacts"};
constexpr Command kReadMessages{"read_messages", "mark chats read"};
constexpr Command kTyping{"chat_presence", "show typing", 1};
constexpr Command kRecording{"chat_presence", "show recording"};

}  // namespace

std::string_view Word(ParticipantAction action) {
  switch (action) {
    case ParticipantAction::kAdd:
      return "add";
    case ParticipantAction::kRemove:
      return "remove";
    case ParticipantAction::kPromote:
      return "promote";
    case ParticipantAction::kDemote:
      return "demote";
  }
  return "add";
}

std::string_view Word(Presence state) {
  switch (state) {
    case Presence::kComposing:
      return "composing";
    case Presence::kRecording:
      return "recording";
    case Presence::kPaused:
      return "paused";
  }
  return "paused";
}

std::string_view Word(Blocking blocking) {
  return blocking == Blocking::kBlock ? "block" : "unblock";
}

helper::Result<json> ListGroups() {
  auto list = ListMember(Ask(kGroupsList), "groups", kGroupsList.name);
  if (!list) return list;
  json groups = json::array();
  for (const auto& group : *list)
    if (!helper::TextMember(group, "jid").empty()) groups.push_back(ShapeGroupSummary(group));
  return groups;
}

helper::Result<json> GroupInfo(const std::string& group) {
  return ShapeGroupInfo(Ask(kGroupInfo, {{"jid", group}}), kGroupInfo.name);
}

helper::Result<json> CreateGroup(const std::string& name, const std::vector<std::string>& participants) {
  return ShapeGroupInfo(Ask(kGroupCreate, {{"name", name}, {"participants", Addresses(participants)}}),
                        kGroupCreate.name);
}

helper::Result<json> ChangeParticipants(const std::string& group, ParticipantAction action,
                                        const std::vector<std::string>& participants) {
  auto list =
      ListMember(Ask(kGroupParticipants,
                     {{"jid", group}, {"action", Word(action)}, {"participants", Addresses(participants)}}),
                 "results", kGroupParticipants.name);
  if (!list) return list;
  json results = json::array();
  for (const auto& result : *list) {
    auto jid = helper::TextMember(result, "jid");
    if (jid.empty()) continue;
    results.push_back({{"jid", std::move(jid)}, {"status", helper::TextMember(result, "status", "unknown")}});
  }
  return json{{"results", std::move(results)}};
}

helper::Result<json> InviteCode(const std::string& group) {
  return ShapeInvite(Ask(kGroupInviteCode, {{"jid", group}}), kGroupInviteCode.name);
}

helper::Result<json> RevokeInvite(const std::string& group) {
  return ShapeInvite(Ask(kGroupRevokeInvite, {{"jid", group}}), kGroupRevokeInvite.name);
}

helper::Result<json> JoinGroup(const std::string& code) {
  auto answer = Ask(kGroupJoin, {{"code", code}});
  if (!answer) return answer;
  auto jid = helper::TextMember(*answer, "jid");
  if (jid.empty()) return BadReply(kGroupJoin.name);
  return json{{"jid", std::move(jid)}};
}

helper::Status LeaveGroup(const std::string& group) {
  return Done(Ask(kGroupLeave, {{"jid", group}}));
}

helper::Status SetSubject(const std::string& group, const std::string& subject) {
  return Done(Ask(kGroupSubject, {{"jid", group}, {"subject", subject}}));
}

helper::Status SetDescription(const std::string& group, const std::string& description) {
  return Done(Ask(kGroupDescription, {{"jid", group}, {"description", description}}));
}

helper::Result<json> ListContacts() {
  auto list = ListMember(Ask(kContactsList), "contacts", kContactsList.name);
  if (!list) return list;
  json contacts = json::array();
  for (const auto& contact : *list) {
    auto jid = helper::TextMember(contact, "jid");
    if (jid.empty()) continue;
    contacts.push_back({{"jid", std::move(jid)},
                        {"name", TextOrNull(contact, "name")},
                        {"notify", TextOrNull(contact, "notify")},
                        {"number", helper::TextMember(contact, "number")},
                        {"business", helper::BoolMember(contact, "business")}});
  }
  return contacts;
}

helper::Result<json> ProfilePicture(const std::string& address) {
  auto answer = Ask(kProfilePicture, {{"jid", address}});
  if (!answer) return answer;
  auto url = helper::TextMember(*answer, "url");
  // null is the protocol's "no picture"; an answer without a URL shows nothing either.
  if (url.empty()) return helper::MakeError("not_found", "no profile picture");
  return json{{"url", std::move(url)}, {"id", helper::TextMember(*answer, "id")}};
}

helper::Status Block(const std::string& person, Blocking blocking) {
  return Done(Ask(kBlock, {{"jid", person}, {"action", Word(blocking)}}));
}

helper::Status MarkRead(const std::string& chat, const std::vector<std::string>& message_ids,
                        const std::string& sender) {
  json args = {{"chat", chat}, {"message_ids", message_ids}};
  if (!sender.empty()) args["sender"] = sender;
  return Done(Ask(kReadMessages, std::move(args)));
}

helper::Status SetPresence(const std::string& chat, Presence state) {
  return Done(
      Ask(state == Presence::kRecording ? kRecording : kTyping, {{"to", chat}, {"state", Word(state)}}));
}

}  // namespace zelvora::wamd::chats
