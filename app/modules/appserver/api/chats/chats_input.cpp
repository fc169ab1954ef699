// app/modules/appserver/api/chats/chats_input.cpp: see chats_input.hpp.
#include "modules/appserver/api/chats/chats_input.hpp"

#include <algorithm>

#include "helper/phone.hpp"
#include "modules/intake/recipient_rules.hpp"

namespace zelvora::appserver::api::chats {
namespace {

using nlohmann::json;
using wamd::chats::ParticipantAction;
using wamd::chats::Presence;

// Shortest number that is a whole international number (country code and subscriber), as the form
// intake counts it; IsE164 bounds the longest (15 digits).
constexpr std::size_t kMinNumberDigits = 8;
// WhatsApp's linked ids are about 15 digits; the bounds keep out what cannot be one.
constexpr std::size_t kMinLidDigits = 6, kMaxLidDigits = 20;
// Group ids: "1203630..." (18 digits today) or the older "<creator's number>-<Unix time>".
constexpr std::size_t kMinGroupDigits = 5, kMaxGroupDigits = 32;
// Invite codes are 22 letters and digits today; room for a longer form, none for anything else.
constexpr std::size_t kMaxInviteCodeChars = 64;
constexpr std::string_view kInviteLinkHost = "chat.whatsapp.com/";
// WhatsApp message ids, as the bridge protocol bounds them.
constexpr std::size_t kMaxMessageIdChars = 128;

helper::Error Refused(std::string field, std::string text) {
  return helper::Error{std::move(field), std::move(text)};
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool DigitsWithin(std::string_view text, std::size_t min, std::size_t max) {
  return AllDigits(text) && text.size() >= min && text.size() <= max;
}

// Characters (code points) of a UTF-8 text; the JSON parser has already refused ill-formed UTF-8.
std::size_t CharCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool IsInviteCode(std::string_view text) {
  return !text.empty() && text.size() <= kMaxInviteCodeChars &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

bool IsMessageId(std::string_view text) {
  return !text.empty() && text.size() <= kMaxMessageIdChars &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                  c == '-';
         });
}

// The number's digits when the text is written like a phone number, else "".
std::string NumberDigits(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  text.remove_prefix(first);
  if (text.starts_with('+')) text.remove_prefix(1);
  const bool written_as_number = std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '(' || c == ')';
  });
  return written_as_number ? helper::GetPhoneNumberFromString(text) : std::string();
}

// The member `name` of the body, which must be a text.
helper::Result<std::string> TextField(const json& body, const char* name) {
  const auto member = body.find(name);
  if (member == body.end()) return Refused(name, std::string(name) + " is required");
  if (!member->is_string()) return Refused(name, std::string(name) + " must be a text");
  return member->get<std::string>();
}

// A list of 1 to `max` texts, each read by `read`; exact duplicates (after reading) dropped, order kept.
template <typename Read>
helper::Result<std::vector<std::string>> TextList(const json& body, const char* name, std::size_t max,
                                                  Read read) {
  const auto member = body.find(name);
  if (member == body.end()) return Refused(name, std::string(name) + " is required");
  if (!member->is_array()) return Refused(name, std::string(name) + " must be a list");
  if (member->empty()) return Refused(name, std::string(name) + " must not be empty");
  if (member->size() > max)
    return Refused(name, std::string(name) + ": at most " + std::to_string(max) + " per request");
  std::vector<std::string> out;
  for (std::size_t i = 0; i < member->size(); ++i) {
    const auto& item = (*member)[i];
    const auto field = std::string(name) + "[" + std::to_string(i) + "]";
    if (!item.is_string()) return Refused(name, field + " must be a text");
    auto value = read(item.get<std::string>());
    if (!value) return Refused(name, field + ": " + value.error().text);
    if (std::find(out.begin(), out.end(), *value) == out.end()) out.push_back(std::move(*value));
  }
  return out;
}

helper::Result<std::vector<std::string>> Participants(const json& body, std::size_t max) {
  return TextList(body, "participants", max, PersonAddress);
}

helper::Status RequireObject(const json& body) {
  if (!body.is_object()) return Refused("body", "the body must be a JSON object");
  return {};
}

}  // namespace

helper::Result<std::string> PersonAddress(std::string_view text) {
  constexpr std::string_view kLidServer = "@lid";
  const auto at = text.find('@');
  if (at == std::string_view::npos) {
    auto digits = NumberDigits(text);
    if (digits.size() < kMinNumberDigits || !intake::IsE164(digits))
      return Refused("jid", "not a phone number (8 to 15 digits in international form)");
    return digits + std::string(helper::kIndividualServer);
  }
  const auto user = text.substr(0, at), server = text.substr(at);
  if (server == helper::kIndividualServer && user.size() >= kMinNumberDigits && intake::IsE164(user) &&
      !user.starts_with('+'))
    return std::string(text);
  if (server == kLidServer && DigitsWithin(user, kMinLidDigits, kMaxLidDigits)) return std::string(text);
  return Refused("jid", "not a person's WhatsApp address (<number>@s.whatsapp.net or <id>@lid)");
}

bool IsGroupAddress(std::string_view address) {
  if (!address.ends_with(helper::kGroupServer)) return false;
  auto user = address.substr(0, address.size() - helper::kGroupServer.size());
  const auto dash = user.find('-');
  if (dash == std::string_view::npos) return DigitsWithin(user, kMinGroupDigits, kMaxGroupDigits);
  return DigitsWithin(user.substr(0, dash), 1, kMaxGroupDigits) &&
         DigitsWithin(user.substr(dash + 1), 1, kMaxGroupDigits) && user.size() <= kMaxGroupDigits + 1;
}

helper::Result<std::string> GroupAddress(std::string_view text) {
  if (!IsGroupAddress(text)) return Refused("jid", "not a group address (<id>@g.us)");
  return std::string(text);
}

helper::Result<std::string> ChatAddress(std::string_view text) {
  if (text.find(helper::kGroupServer) != std::string_view::npos) return GroupAddress(text);
  auto person = PersonAddress(text);
  if (!person) return Refused("jid", "not a chat: a phone number, a person's or a group's WhatsApp address");
  return person;
}

helper::Result<NewGroup> ParseNewGroup(const json& body) {
  if (auto object = RequireObject(body); !object) return object.error();
  auto name = TextField(body, "name");
  if (!name) return name.error();
  if (name->empty() || CharCount(*name) > kMaxSubjectChars || HasControl(*name))
    return Refused("name", "name must be 1 to 100 characters on one line");
  auto participants = Participants(body, kMaxParticipantsOfNewGroup);
  if (!participants) return participants.error();
  return NewGroup{std::move(*name), std::move(*participants)};
}

helper::Result<GroupEdit> ParseGroupEdit(const json& body) {
  if (auto object = RequireObject(body); !object) return object.error();
  GroupEdit edit;
  if (body.contains("subject")) {
    auto subject = TextField(body, "subject");
    if (!subject) return subject.error();
    if (subject->empty() || CharCount(*subject) > kMaxSubjectChars || HasControl(*subject))
      return Refused("subject", "subject must be 1 to 100 characters on one line");
    edit.subject = std::move(*subject);
  }
  if (body.contains("description")) {
    auto description = TextField(body, "description");
    if (!description) return description.error();
    if (CharCount(*description) > kMaxDescriptionChars)
      return Refused("description", "description must be at most 2048 characters");
    edit.description = std::move(*description);
  }
  if (!edit.subject && !edit.description)
    return Refused("body", "nothing to change: give subject or description");
  return edit;
}

helper::Result<ParticipantChange> ParseParticipantChange(const json& body) {
  if (auto object = RequireObject(body); !object) return object.error();
  auto word = TextField(body, "action");
  if (!word) return word.error();
  ParticipantAction action;
  if (*word == "add") {
    action = ParticipantAction::kAdd;
  } else if (*word == "remove") {
    action = ParticipantAction::kRemove;
  } else if (*word == "promote") {
    action = ParticipantAction::kPromote;
  } else if (*word == "demote") {
    action = ParticipantAction::kDemote;
  } else {
    return Refused("action", "action must be add, remove, promote or demote");
  }
  auto participants = Participants(body, kMaxParticipantsPerRequest);
  if (!participants) return participants.error();
  return ParticipantChange{action, std::move(*participants)};
}

helper::Result<std::string> ParseInvite(const json& body) {
  if (auto object = RequireObject(body); !object) return object.error();
  const bool has_code = body.contains("code"), has_link = body.contains("link");
  if (has_code == has_link) return Refused("code", "give either code or link");
  auto text = TextField(body, has_code ? "code" : "link");
  if (!text) return text.error();
  std::string_view code = *text;
  if (has_link) {
    if (code.starts_with("https://")) {
      code.remove_prefix(8);
    } else if (code.starts_with("http://")) {
      code.remove_prefix(7);
    }
    if (!code.starts_with(kInviteLinkHost))
      return Refused("link", "link must be an invite link (https://chat.whatsapp.com/<code>)");
    code.remove_prefix(kInviteLinkHost.size());
    if (code.ends_with('/')) code.remove_suffix(1);
  }
  if (!IsInviteCode(code))
    return Refused(has_code ? "code" : "link", "not an invite code (1 to 64 letters and digits)");
  return std::string(code);
}

helper::Result<ReadMark> ParseReadMark(const json& body, std::string_view chat) {
  if (auto object = RequireObject(body); !object) return object.error();
  auto ids = TextList(
      body, "message_ids", kMaxReadIdsPerRequest, [](const std::string& id) -> helper::Result<std::string> {
        if (!IsMessageId(id))
          return Refused("message_ids", "not a WhatsApp message id (1 to 128 of A-Z, a-z, 0-9, _ and -)");
        return id;
      });
  if (!ids) return ids.error();
  ReadMark mark{std::move(*ids), {}};
  const bool group = IsGroupAddress(chat);
  if (!body.contains("sender")) {
    if (group) return Refused("sender", "sender is required in a group chat: the author of the messages");
    return mark;
  }
  if (!group) return Refused("sender", "sender is only for group chats");
  auto sender = TextField(body, "sender");
  if (!sender) return sender.error();
  auto address = PersonAddress(*sender);
  if (!address) return Refused("sender", "sender: " + address.error().text);
  mark.sender = std::move(*address);
  return mark;
}

helper::Result<Presence> ParsePresence(const json& body) {
  if (auto object = RequireObject(body); !object) return object.error();
  auto word = TextField(body, "state");
  if (!word) return word.error();
  if (*word == "composing") return Presence::kComposing;
  if (*word == "recording") return Presence::kRecording;
  if (*word == "paused") return Presence::kPaused;
  return Refused("state", "state must be composing, recording or paused");
}

}  // namespace zelvora::appserver::api::chats
