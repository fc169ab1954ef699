// app/modules/wamd/inbound_kind.cpp: the kind of an inbound message and its own fields, from WhatsApp's
// protobuf JSON (field names as the bridge protocol's `message` event carries them).
#include <cmath>
#include <utility>

#include "helper/json_input.hpp"
#include "helper/trim.hpp"
#include "modules/wamd/inbound.hpp"

namespace zelvora::wamd {
namespace {

using helper::TextMember;
using nlohmann::json;
using nlohmann::ordered_json;

// WhatsApp's own polls have at most 12 options and contact messages a handful of cards; this bounds what
// one event may make us copy, whatever a peer sends.
constexpr std::size_t kMaxListItems = 256;
// protocolMessage.type as a number (the JSON form names it; both are read).
constexpr std::int64_t kRevoke = 0;
constexpr std::int64_t kMessageEdit = 14;

const json& Part(const json& message, const char* name) {
  static const json kNone = json::object();
  if (!message.is_object()) return kNone;
  auto it = message.find(name);
  return it != message.end() && it->is_object() ? *it : kNone;
}

bool Has(const json& message, const char* name) {
  return message.is_object() && message.contains(name) && message[name].is_object();
}

// The text of a message: the conversation (trimmed), else the extended text, else the image caption; for
// the kinds added later, a video's caption.
std::string TextOf(const json& message) {
  auto text = std::string(helper::TrimSpace(TextMember(message, "conversation")));
  if (text.empty()) text = TextMember(Part(message, "extendedTextMessage"), "text");
  if (text.empty()) text = TextMember(Part(message, "imageMessage"), "caption");
  if (text.empty()) text = TextMember(Part(message, "videoMessage"), "caption");
  return text;
}

// Degrees within ±limit, or null: a coordinate missing, written as "NaN" or off the globe stays unknown
// rather than becoming a wrong place.
ordered_json Coordinate(const json& part, const char* name, double limit) {
  auto it = part.find(name);
  if (it == part.end() || !it->is_number()) return nullptr;
  const double value = it->get<double>();
  return std::isfinite(value) && std::fabs(value) <= limit ? ordered_json(value) : ordered_json(nullptr);
}

std::int64_t ProtocolType(const json& protocol) {
  auto it = protocol.find("type");
  if (it == protocol.end()) return kRevoke;  // protobuf JSON leaves a zero enum out
  if (it->is_number_integer()) return it->get<std::int64_t>();
  const auto name = it->is_string() ? it->get<std::string>() : std::string();
  if (name == "REVOKE") return kRevoke;
  if (name == "MESSAGE_EDIT") return kMessageEdit;
  return -1;
}

ordered_json Location(const json& part) {
  ordered_json out;
  out["latitude"] = Coordinate(part, "degreesLatitude", 90);
  out["longitude"] = Coordinate(part, "degreesLongitude", 180);
  out["name"] = TextMember(part, "name");
  out["address"] = TextMember(part, "address");
  return out;
}

ordered_json Card(const json& contact) {
  ordered_json out;
  out["name"] = TextMember(contact, "displayName");
  out["vcard"] = TextMember(contact, "vcard");
  return out;
}

ordered_json Cards(const json& array_part) {
  ordered_json out = ordered_json::array();
  auto it = array_part.find("contacts");
  if (it == array_part.end() || !it->is_array()) return out;
  for (const auto& contact : *it) {
    if (out.size() == kMaxListItems) break;
    if (contact.is_object()) out.push_back(Card(contact));
  }
  return out;
}

ordered_json Poll(const json& part) {
  ordered_json out;
  out["name"] = TextMember(part, "name");
  ordered_json options = ordered_json::array();
  if (auto it = part.find("options"); it != part.end() && it->is_array()) {
    for (const auto& option : *it) {
      if (options.size() == kMaxListItems) break;
      options.push_back(TextMember(option, "optionName"));
    }
  }
  out["options"] = std::move(options);
  // 0 is WhatsApp's "any number of options".
  out["selectable_count"] = helper::IntMember(part, "selectableOptionsCount");
  return out;
}

// The vote as the bridge read it; `selected` stays null when the bridge could not decrypt it (or sent
// anything but a list of names).
ordered_json PollVote(const json& part, const json& poll_vote) {
  ordered_json out;
  auto poll_id = TextMember(poll_vote, "poll_id");
  if (poll_id.empty()) poll_id = TextMember(Part(part, "pollCreationMessageKey"), "id");
  out["poll_id"] = poll_id;
  out["selected"] = nullptr;
  auto it = poll_vote.is_object() ? poll_vote.find("selected") : poll_vote.end();
  if (poll_vote.is_object() && it != poll_vote.end() && it->is_array()) {
    ordered_json selected = ordered_json::array();
    for (const auto& name : *it) {
      if (selected.size() == kMaxListItems) break;
      if (name.is_string()) selected.push_back(name.get<std::string>());
    }
    out["selected"] = std::move(selected);
  }
  return out;
}

void SetMedia(InboundKind& kind, std::string type, const char* part) {
  kind.type = type;
  kind.media = std::move(type);
  kind.media_part = part;
}

// The kinds that the message's own content decides; false leaves the type to GetMessageType.
bool ClassifyByContent(const json& message, const json& poll_vote, InboundKind& kind) {
  if (Has(message, "protocolMessage")) {
    const auto& protocol = message["protocolMessage"];
    const auto target = TextMember(Part(protocol, "key"), "id");
    const auto type = ProtocolType(protocol);
    // Without the message it refers to, it is bookkeeping of no use to anybody.
    if (target.empty()) return false;
    if (type == kRevoke) {
      kind.type = "revoke";
      kind.details = {{"message_id", target}};
    } else if (type == kMessageEdit) {
      kind.type = "edit";
      kind.text = TextOf(Part(protocol, "editedMessage"));
      kind.details = ordered_json::object();
      kind.details["message_id"] = target;
      kind.details["text"] = kind.text;
    } else {
      return false;
    }
    kind.changes_earlier = true;
    return true;
  }
  if (Has(message, "reactionMessage")) {
    const auto& reaction = message["reactionMessage"];
    kind.type = "reaction";
    kind.details = ordered_json::object();
    kind.details["message_id"] = TextMember(Part(reaction, "key"), "id");
    kind.details["emoji"] = TextMember(reaction, "text");
    kind.changes_earlier = true;
    return true;
  }
  if (Has(message, "pollUpdateMessage")) {
    kind.type = "poll_vote";
    kind.details = PollVote(message["pollUpdateMessage"], poll_vote);
    kind.changes_earlier = true;
    return true;
  }
  for (const char* name : {"pollCreationMessage", "pollCreationMessageV2", "pollCreationMessageV3"}) {
    if (!Has(message, name)) continue;
    kind.type = "poll";
    kind.details = Poll(message[name]);
    kind.text = kind.details["name"];
    return true;
  }
  for (const char* name : {"locationMessage", "liveLocationMessage"}) {
    if (!Has(message, name)) continue;
    kind.type = "location";
    kind.details = Location(message[name]);
    return true;
  }
  if (Has(message, "contactMessage")) {
    kind.type = "contacts";
    kind.details = ordered_json::array({Card(message["contactMessage"])});
    return true;
  }
  if (Has(message, "contactsArrayMessage")) {
    kind.type = "contacts";
    kind.details = Cards(message["contactsArrayMessage"]);
    return true;
  }
  if (Has(message, "audioMessage")) {
    SetMedia(kind, helper::BoolMember(message["audioMessage"], "ptt") ? "voice" : "audio", "audioMessage");
    return true;
  }
  if (Has(message, "videoMessage")) {
    SetMedia(kind, "video", "videoMessage");
    return true;
  }
  if (Has(message, "stickerMessage")) {
    SetMedia(kind, "sticker", "stickerMessage");
    return true;
  }
  return false;
}

}  // namespace

InboundKind ClassifyMessage(const json& message, std::string_view message_json, const json& poll_vote) {
  InboundKind kind;
  kind.text = TextOf(message);
  if (ClassifyByContent(message, poll_vote, kind)) return kind;
  kind.type = GetMessageType(message_json);
  // Attachments are the message's own parts: a text quoting an image is typed "image" but has none.
  if (Has(message, "imageMessage")) {
    kind.media = "image";
    kind.media_part = "imageMessage";
  } else if (Has(message, "documentMessage")) {
    kind.media = "document";
    kind.media_part = "documentMessage";
  }
  return kind;
}

}  // namespace zelvora::wamd
