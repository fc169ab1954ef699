// tools/wa-emulator/groups.cpp: the account's groups, contacts and block list: the protocol's commands on
// them, the control commands that script them, and the `group_update` events their changes cause.
#include <algorithm>

#include "checks.hpp"
#include "emulator.hpp"

namespace zelvora::emulator {
namespace {

constexpr std::size_t kMaxSubject = 100;
constexpr std::size_t kMaxDescription = 2048;
constexpr std::size_t kMaxParticipantsPerChange = 50;
constexpr std::size_t kMaxParticipantsAtCreation = 1023;
constexpr int kInviteCodeLength = 22;
constexpr std::string_view kInviteLink = "https://chat.whatsapp.com/";

const std::set<std::string> kParticipantActions = {"add", "remove", "promote", "demote"};
const std::set<std::string> kGroupActions = {"add",     "remove",      "promote",  "demote",
                                             "subject", "description", "announce", "restrict"};

// The group address of a command: a person's address is invalid_jid, as in the bridge.
std::string GroupArg(const json& args) {
  const auto jid = StringArg(args, "jid");
  CheckAddress(jid);
  if (!jid.ends_with("@g.us")) throw ProtocolError{"invalid_jid", "not a group address: " + jid};
  return jid;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

void AddOnce(std::vector<std::string>& list, const std::string& item) {
  if (!item.empty() && !Contains(list, item)) list.push_back(item);
}

std::string UserPart(const std::string& jid) {
  return jid.substr(0, jid.find_first_of(":@"));
}

std::string NewInviteCode() {
  return RandomText("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", kInviteCodeLength);
}

// A list of people's addresses (groups are invalid_jid), from 1 to `max`.
std::vector<std::string> PeopleArg(const json& args, std::size_t max) {
  auto people = AddressList(args, "participants");
  if (people.empty() || people.size() > max)
    throw ProtocolError{"bad_request", "participants must list 1 to " + std::to_string(max) + " addresses"};
  for (auto& p : people) {
    if (p.ends_with("@g.us")) throw ProtocolError{"invalid_jid", "participants holds a group address: " + p};
    p = CurrentServer(p);
  }
  return people;
}

std::string SubjectArg(const json& args, const char* name) {
  const auto subject = StringArg(args, name);
  if (subject.empty() || CharacterCount(subject) > kMaxSubject)
    throw ProtocolError{"bad_request", std::string(name) + " must have 1 to 100 characters"};
  return subject;
}

}  // namespace

bool VersionTwoCommand(const std::string& cmd) {
  static const std::set<std::string> kAdded = {
      "send_video",    "send_audio",   "send_sticker",       "send_location",     "send_contacts",
      "send_reaction", "send_poll",    "edit_message",       "revoke_message",    "read_messages",
      "groups_list",   "group_create", "group_participants", "group_invite_code", "group_revoke_invite",
      "group_join",    "group_leave",  "group_subject",      "group_description", "contacts_list",
      "block",         "blocklist"};
  return kAdded.count(cmd) > 0;
}

std::string Emulator::OwnAddress() const {
  return jid_.empty() ? "" : UserPart(jid_) + "@s.whatsapp.net";
}

bool Emulator::AccountIsAdmin(const Group& group) const {
  const auto own = OwnAddress();
  return !own.empty() && (group.owner == own || group.admins.count(own) > 0);
}

Emulator::Group& Emulator::MemberGroup(const std::string& jid) {
  auto group = groups_.find(jid);
  if (group == groups_.end()) throw ProtocolError{"not_found", "group not found: " + jid};
  if (!group->second.member) throw ProtocolError{"not_in_group", "not a participant of " + jid};
  return group->second;
}

Emulator::Group& Emulator::AdminGroup(const std::string& jid, bool only_when_restricted) {
  auto& group = MemberGroup(jid);
  if ((!only_when_restricted || group.restrict) && !AccountIsAdmin(group))
    throw ProtocolError{"not_admin", "the account is not an admin of " + jid};
  return group;
}

void Emulator::GroupUpdate(const std::string& jid, const std::string& action,
                           const std::vector<std::string>& who, const std::string& actor) {
  if (settings_.protocol < 2) return;
  pending_events_.push_back(
      {{"event", "group_update"},
       {"data", {{"jid", jid}, {"action", action}, {"participants", who}, {"actor", actor}}}});
}

json Emulator::GroupInfoResult(const std::string& jid, const Group& group) const {
  json participants = json::array();
  for (const auto& p : group.participants) {
    const std::string role = p == group.owner ? "superadmin" : group.admins.count(p) ? "admin" : "member";
    json entry = {{"jid", p}, {"lid", ""}, {"admin", role != "member"}};
    if (settings_.protocol >= 2) entry["role"] = role;
    participants.push_back(entry);
  }
  json result = {{"jid", jid}, {"name", group.name}, {"participants", participants}};
  if (settings_.protocol < 2) return result;
  result["description"] = group.description;
  result["owner"] = group.owner;
  result["creation"] = group.creation;
  result["size"] = group.participants.size();
  result["announce"] = group.announce;
  result["restrict"] = group.restrict;
  return result;
}

json Emulator::GroupInfo(const json& args) {
  const auto jid = GroupArg(args);
  RequireLinked(jid);
  CheckFailure("group_info", jid);
  return GroupInfoResult(jid, MemberGroup(jid));
}

json Emulator::GroupsList() {
  RequireLinked("");
  CheckFailure("groups_list", "");
  json groups = json::array();
  for (const auto& [jid, group] : groups_) {
    if (!group.member) continue;
    groups.push_back({{"jid", jid},
                      {"name", group.name},
                      {"size", group.participants.size()},
                      {"owner", group.owner},
                      {"creation", group.creation},
                      {"announce", group.announce},
                      {"restrict", group.restrict}});
  }
  return {{"groups", groups}};
}

json Emulator::GroupCreate(const json& args) {
  const auto name = SubjectArg(args, "name");
  const auto invited = PeopleArg(args, kMaxParticipantsAtCreation);
  RequireLinked("");
  CheckFailure("group_create", "");
  std::string jid;
  do {
    jid = "120363" + RandomText("0123456789", 12) + "@g.us";
  } while (groups_.count(jid));
  Group group;
  group.name = name;
  group.owner = OwnAddress();
  group.creation = Now();
  group.participants.push_back(group.owner);
  // WhatsApp leaves out who is not on WhatsApp or refuses to be added by privacy settings.
  for (const auto& p : invited) {
    if (IsRegistered(p) && !RefusesGroups(p)) AddOnce(group.participants, p);
  }
  return GroupInfoResult(jid, groups_[jid] = std::move(group));
}

json Emulator::GroupParticipants(const json& args) {
  const auto jid = GroupArg(args);
  const auto action = StringArg(args, "action");
  if (!kParticipantActions.count(action))
    throw ProtocolError{"bad_request", "action must be one of add, remove, promote, demote"};
  const auto who = PeopleArg(args, kMaxParticipantsPerChange);
  RequireLinked(jid);
  CheckFailure("group_participants", jid);
  auto& group = AdminGroup(jid);
  json results = json::array();
  std::vector<std::string> changed;
  for (const auto& p : who) {
    const bool in = Contains(group.participants, p);
    std::string status = "ok";
    if (action == "add") {
      if (in) {
        status = "already_participant";
      } else if (!IsRegistered(p)) {
        status = "not_on_whatsapp";
      } else if (RefusesGroups(p)) {
        status = "refused";
      } else {
        group.participants.push_back(p);
      }
    } else if (!in) {
      status = "not_participant";
    } else if (action == "remove") {
      std::erase(group.participants, p);
      group.admins.erase(p);
      if (p == OwnAddress()) group.member = false;
    } else if (action == "promote") {
      group.admins.insert(p);
    } else {
      group.admins.erase(p);
    }
    if (status == "ok") changed.push_back(p);
    results.push_back({{"jid", p}, {"status", status}});
  }
  if (!changed.empty()) GroupUpdate(jid, action, changed, OwnAddress());
  return {{"results", results}};
}

json Emulator::GroupInvite(const std::string& cmd, const json& args) {
  const auto jid = GroupArg(args);
  RequireLinked(jid);
  CheckFailure(cmd, jid);
  auto& group = AdminGroup(jid);
  // Revoking makes a new code at once; the old one stops working.
  if (group.invite_code.empty() || cmd == "group_revoke_invite") group.invite_code = NewInviteCode();
  return {{"code", group.invite_code}, {"link", std::string(kInviteLink) + group.invite_code}};
}

json Emulator::GroupJoin(const json& args) {
  auto code = StringArg(args, "code");
  code.erase(0, code.find_first_not_of(" \t\r\n"));
  code.erase(code.find_last_not_of(" \t\r\n") + 1);
  if (code.ends_with('/')) code.pop_back();
  for (const std::string_view prefix :
       {"https://chat.whatsapp.com/", "http://chat.whatsapp.com/", "chat.whatsapp.com/"}) {
    if (code.starts_with(prefix)) code = code.substr(prefix.size());
  }
  if (code.empty() || code.size() > 64 ||
      !std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isalnum(c); }))
    throw ProtocolError{"bad_request", "code must be an invite code or a chat.whatsapp.com link"};
  RequireLinked("");
  CheckFailure("group_join", "");
  auto group = std::find_if(groups_.begin(), groups_.end(),
                            [&](const auto& entry) { return entry.second.invite_code == code; });
  if (group == groups_.end()) throw ProtocolError{"not_found", "no group has the invite code " + code};
  if (!group->second.member) {
    group->second.member = true;
    AddOnce(group->second.participants, OwnAddress());
    GroupUpdate(group->first, "add", {OwnAddress()}, OwnAddress());
  }
  return {{"jid", group->first}};
}

json Emulator::GroupLeave(const json& args) {
  const auto jid = GroupArg(args);
  RequireLinked(jid);
  CheckFailure("group_leave", jid);
  auto& group = MemberGroup(jid);
  group.member = false;
  std::erase(group.participants, OwnAddress());
  group.admins.erase(OwnAddress());
  GroupUpdate(jid, "remove", {OwnAddress()}, OwnAddress());
  return json::object();
}

json Emulator::GroupChange(const std::string& cmd, const json& args) {
  const auto jid = GroupArg(args);
  std::string value;
  if (cmd == "group_subject") {
    value = SubjectArg(args, "subject");
  } else {
    value = StringArg(args, "description");
    if (CharacterCount(value) > kMaxDescription)
      throw ProtocolError{"bad_request", "description must have at most 2048 characters"};
  }
  RequireLinked(jid);
  CheckFailure(cmd, jid);
  auto& group = AdminGroup(jid, true);
  (cmd == "group_subject" ? group.name : group.description) = value;
  GroupUpdate(jid, cmd.substr(6), {}, OwnAddress());
  return json::object();
}

json Emulator::ContactsList() {
  RequireLinked("");
  CheckFailure("contacts_list", "");
  json contacts = json::array();
  for (const auto& [jid, contact] : contacts_) {
    contacts.push_back({{"jid", jid},
                        {"name", contact.name},
                        {"notify", contact.notify},
                        {"number", jid.ends_with("@s.whatsapp.net") ? Digits(UserPart(jid)) : ""},
                        {"business", contact.business}});
  }
  return {{"contacts", contacts}};
}

json Emulator::Block(const json& args) {
  const auto jid = StringArg(args, "jid");
  CheckAddress(jid);
  if (jid.ends_with("@g.us")) throw ProtocolError{"invalid_jid", "a group cannot be blocked: " + jid};
  const auto action = StringArg(args, "action");
  if (action != "block" && action != "unblock")
    throw ProtocolError{"bad_request", "action must be block or unblock"};
  RequireLinked(jid);
  CheckFailure("block", jid);
  if (action == "block") {
    blocked_.insert(jid);
  } else {
    blocked_.erase(jid);
  }
  return json::object();
}

json Emulator::Blocklist() {
  RequireLinked("");
  CheckFailure("blocklist", "");
  return {{"jids", std::vector<std::string>(blocked_.begin(), blocked_.end())}};
}

bool Emulator::IsRegistered(const std::string& jid) const {
  if (!jid.ends_with("@s.whatsapp.net")) return true;
  const auto digits = Digits(UserPart(jid));
  auto known = registered_.find(digits);
  return !digits.empty() && (known == registered_.end() ? default_registered_ : known->second);
}

bool Emulator::RefusesGroups(const std::string& jid) const {
  auto contact = contacts_.find(jid);
  return contact != contacts_.end() && contact->second.refuses_groups;
}

// ---- control commands ----

json Emulator::ScriptGroup(const json& command) {
  const auto jid = StringArg(command, "jid");
  CheckAddress(jid);
  const bool known = groups_.count(jid) > 0;
  auto& group = groups_[jid];
  if (!known) group.creation = Now();
  group.name = command.value("name", group.name);
  if (command.contains("participants")) group.participants = AddressList(command, "participants");
  if (command.contains("admins")) {
    const auto admins = AddressList(command, "admins");
    group.admins = std::set<std::string>(admins.begin(), admins.end());
  }
  group.owner = command.value("owner", group.owner);
  // Admins and the owner are participants.
  for (const auto& admin : group.admins) AddOnce(group.participants, admin);
  AddOnce(group.participants, group.owner);
  group.description = command.value("description", group.description);
  group.creation = command.value("creation", group.creation);
  group.announce = command.value("announce", group.announce);
  group.restrict = command.value("restrict", group.restrict);
  group.invite_code = command.value("invite_code", group.invite_code);
  group.member = command.value("member", true);
  return json::object();
}

json Emulator::ScriptContact(const json& command) {
  const auto jid = StringArg(command, "jid");
  CheckAddress(jid);
  if (command.value("remove", false)) {
    contacts_.erase(jid);
    return json::object();
  }
  auto& contact = contacts_[jid];
  contact.name = command.value("name", contact.name);
  contact.notify = command.value("notify", contact.notify);
  contact.business = command.value("business", contact.business);
  contact.refuses_groups = command.value("refuses_groups", contact.refuses_groups);
  return json::object();
}

// A change somebody else made to a group: applied to the account's state, reported as WhatsApp reports it.
json Emulator::GroupEvent(const json& command) {
  const auto jid = StringArg(command, "jid");
  auto group = groups_.find(jid);
  if (group == groups_.end()) throw ProtocolError{"not_found", "group not found: " + jid};
  auto& g = group->second;
  const auto action = StringArg(command, "action");
  if (!kGroupActions.count(action)) throw ProtocolError{"bad_request", "unknown group action: " + action};
  const auto who = AddressList(command, "participants");
  const auto own = OwnAddress();
  for (const auto& p : who) {
    if (action == "add") AddOnce(g.participants, p);
    if (action == "remove") {
      std::erase(g.participants, p);
      g.admins.erase(p);
    }
    if (action == "promote") g.admins.insert(p);
    if (action == "demote") g.admins.erase(p);
    if (p == own && (action == "add" || action == "remove")) g.member = action == "add";
  }
  if (action == "subject") g.name = SubjectArg(command, "subject");
  if (action == "description") g.description = StringArg(command, "description");
  if (action == "announce") g.announce = command.value("value", true);
  if (action == "restrict") g.restrict = command.value("value", true);
  GroupUpdate(jid, action, who, command.value("actor", g.owner));
  return json::object();
}

}  // namespace zelvora::emulator
