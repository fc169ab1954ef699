// app/modules/appserver/api/chats/chats_input.hpp: what the groups, contacts and chats routes accept.
// Numbers become person addresses through the phone helpers (a leading "0" becomes "62"), as the send
// APIs read them; addresses are checked for their server and form; every list and text is bounded. A
// refusal names the field at fault (Error::code) and says why (Error::text); nothing is asked of WhatsApp
// for a refused request.
// Pure functions. Thread: any.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/result.hpp"
#include "modules/wamd/chats/chats.hpp"

namespace zelvora::appserver::api::chats {

// WhatsApp's own limits, which the bridge enforces too: asking past them would only fail later.
inline constexpr std::size_t kMaxParticipantsPerRequest = 50;
inline constexpr std::size_t kMaxParticipantsOfNewGroup = 1023;  // a group holds 1024 with its owner
inline constexpr std::size_t kMaxSubjectChars = 100;
inline constexpr std::size_t kMaxDescriptionChars = 2048;
inline constexpr std::size_t kMaxReadIdsPerRequest = 100;

// A person: a phone number (digits with optional "+", blanks, "-", "(" and ")"; 8 to 15 digits once
// normalised, not starting with 0), "<number>@s.whatsapp.net" or "<6 to 20 digits>@lid". The answer is the
// address ("6281234567890@s.whatsapp.net").
helper::Result<std::string> PersonAddress(std::string_view text);
// A group: "<5 to 32 digits>@g.us" or the older "<digits>-<digits>@g.us".
helper::Result<std::string> GroupAddress(std::string_view text);
// A person or a group, as above.
helper::Result<std::string> ChatAddress(std::string_view text);

bool IsGroupAddress(std::string_view address);

struct NewGroup {
  std::string name;
  std::vector<std::string> participants;
};
// {name, participants: [numbers or addresses]} (1 to 1023, duplicates dropped).
helper::Result<NewGroup> ParseNewGroup(const nlohmann::json& body);

struct GroupEdit {
  std::optional<std::string> subject;
  std::optional<std::string> description;
};
// {subject?, description?}: at least one; subject 1 to 100 characters without line breaks, description
// at most 2048 ("" clears it).
helper::Result<GroupEdit> ParseGroupEdit(const nlohmann::json& body);

struct ParticipantChange {
  wamd::chats::ParticipantAction action;
  std::vector<std::string> participants;
};
// {action: add|remove|promote|demote, participants: [...]} (1 to 50).
helper::Result<ParticipantChange> ParseParticipantChange(const nlohmann::json& body);

// {code} or {link} ("https://chat.whatsapp.com/<code>", "http://" and a final "/" too): the code.
helper::Result<std::string> ParseInvite(const nlohmann::json& body);

struct ReadMark {
  std::vector<std::string> message_ids;
  std::string sender;  // "" outside groups
};
// {message_ids: [WhatsApp ids] (1 to 100), sender}: `sender`, the messages' author, is required in a group
// chat and refused elsewhere.
helper::Result<ReadMark> ParseReadMark(const nlohmann::json& body, std::string_view chat);

// {state: composing|recording|paused}.
helper::Result<wamd::chats::Presence> ParsePresence(const nlohmann::json& body);

}  // namespace zelvora::appserver::api::chats
