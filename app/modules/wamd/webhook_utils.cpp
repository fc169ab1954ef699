// app/modules/wamd/webhook_utils.cpp: classification and quoted context of inbound messages.
#include <array>
#include <utility>

#include "helper/json_input.hpp"
#include "modules/wamd/inbound.hpp"

namespace zelvora::wamd {
namespace {

using nlohmann::json;

// First marker found decides; the order matters (a template reply also carries "templateMessage" names).
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypeMarkers{{
    {"templateButtonReplyMessage", "response_interactive_dev"},
    {"buttonsResponseMessage", "response_button"},
    {"listResponseMessage", "response_list"},
    {"templateMessage", "template"},
    {"buttonsMessage", "interactive_button"},
    {"listMessage", "interactive_list"},
    {"documentMessage", "document"},
    {"imageMessage", "image"},
    {"extendedTextMessage", "text"},
    {"conversation", "text"},
}};

// Unlike the markers above, these names are compared with whole top-level keys, so a name that
// appears only inside a text or a quoted message cannot match here.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kContentKinds{{
    {"conversation", "text"},
    {"extendedTextMessage", "text"},
    {"documentMessage", "document"},
    {"imageMessage", "image"},
    {"stickerMessage", "sticker"},
    {"reactionMessage", "reaction"},
    {"audioMessage", "audio"},
}};

using helper::TextMember;

}  // namespace

// Searches the raw text without parsing it, so the table order ranks the matches, not their
// position: text holding both "conversation" and "listResponseMessage" gives "response_list".
std::string GetMessageType(std::string_view message_json) {
  for (const auto& [marker, type] : kTypeMarkers) {
    if (message_json.find(marker) != std::string_view::npos) return std::string(type);
  }
  return "unknown";
}

InboxContext GetInboxContext(const json& message) {
  InboxContext context;
  if (!message.is_object()) return context;
  std::string known;
  // The quoted context is read before the kind is looked up, because the first listed kind ends
  // the loop and its own contextInfo must be taken by then.
  for (const auto& [key, value] : message.items()) {
    if (value.is_object()) {
      auto info = value.find("contextInfo");
      if (info != value.end() && info->is_object()) {
        context.id = TextMember(*info, "stanzaId");
        context.participant = TextMember(*info, "participant");
        const auto quoted = info->value("quotedMessage", json::object());
        context.body = TextMember(quoted, "conversation");
        // A quoted plain message has its text in "conversation". Otherwise the quoted member of
        // the same name as the replying one is tried: an extendedTextMessage quoting an
        // extendedTextMessage yields the inner "text". The contains check is required, since
        // operator[] on a const object must not be given a missing key.
        if (context.body.empty() && quoted.is_object() && quoted.contains(key)) {
          context.body = TextMember(quoted[key], "text");
        }
      }
    }
    for (const auto& [name, kind] : kContentKinds) {
      if (key == name) known = kind;
    }
    if (!known.empty()) break;
  }
  // Reached without a kind only when no top-level key is listed, so "protocol" never replaces a
  // content kind.
  if (known.empty()) known = message.contains("protocolMessage") ? "protocol" : "unknown";
  context.kind = known;
  return context;
}

}  // namespace zelvora::wamd
