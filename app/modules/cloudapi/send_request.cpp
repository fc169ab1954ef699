// app/modules/cloudapi/send_request.cpp: see send_request.hpp.
#include "modules/cloudapi/send_request.hpp"

#include <optional>

namespace zelvora::cloudapi {
namespace {

using appserver::api::messagev2::MessageEntity;
using appserver::api::messagev2::MessageMedia;
using nlohmann::json;

// UTF-8 characters (continuation bytes are not counted).
std::size_t CharCount(const std::string& text) {
  std::size_t count = 0;
  for (const unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

// A member that must be a text when present; nullopt when absent or null, an error text otherwise.
struct TextMember {
  std::optional<std::string> value;
  bool wrong_kind = false;
};
TextMember Text(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return {std::nullopt, true};
  return {it->get<std::string>(), false};
}

// The Cloud API's kinds that our intake's newer kinds take under the same field names.
bool IsCloudKind(const std::string& type) {
  return type == "video" || type == "audio" || type == "sticker" || type == "location" ||
         type == "contacts" || type == "reaction";
}

// Why a linked device cannot send these: they are features of WhatsApp's hosted Business Platform.
constexpr std::string_view kTemplateRefusal =
    "Message templates are a feature of WhatsApp's hosted Business Platform; a number linked as a "
    "companion device cannot send them. Send the template's text as a text message instead.";
constexpr std::string_view kInteractiveRefusal =
    "Interactive messages (buttons, lists, flows, product messages) are a feature of WhatsApp's hosted "
    "Business Platform; a number linked as a companion device cannot send them.";

std::optional<CloudError> ReadMedia(const json& body, const std::string& type, MessageMedia& media) {
  const auto it = body.find(type);
  if (it == body.end() || !it->is_object())
    return MissingParameter("Param " + type + " is required for messages of type " + type);
  const auto id = Text(*it, "id");
  const auto link = Text(*it, "link");
  const auto caption = Text(*it, "caption");
  const auto filename = Text(*it, "filename");
  for (const auto* member : {&id, &link, &caption, &filename})
    if (member->wrong_kind)
      return InvalidParameter("Param " + type + " members id, link, caption and filename are texts");
  if (!id.value && !link.value) return MissingParameter("Param " + type + " needs either id or link");
  if (id.value && link.value) return InvalidParameter("Param " + type + " takes either id or link, not both");
  if (caption.value && CharCount(*caption.value) > kMaxCaptionChars)
    return InvalidParameter("Param " + type + "['caption'] must be at most 1024 characters long");
  media.id = id.value.value_or("");
  media.link = link.value.value_or("");
  media.caption = caption.value.value_or("");
  if (type == "document") {
    // Ours is the name without its extension, which the stored file's type supplies; a Cloud filename
    // usually carries it already, and the intake keeps a matching one as it is.
    media.filename = filename.value.value_or("");
  }
  return std::nullopt;
}

// The recipient as our intake reads it: digits of a number ("+62 812-..." becomes "62812..."), or a
// group's address.
std::string Recipient(const std::string& to, bool group) {
  if (group) return to.find('@') == std::string::npos ? to + "@g.us" : to;
  std::string digits;
  for (const char c : to)
    if (c >= '0' && c <= '9') digits += c;
  return digits;
}

}  // namespace

SendRequest ParseSendRequest(const json& body) {
  if (!body.is_object()) return InvalidParameter("The request body must be a JSON object");
  const auto product = Text(body, "messaging_product");
  if (product.wrong_kind || product.value.value_or("") != "whatsapp")
    return InvalidParameter("The parameter messaging_product is required and must be \"whatsapp\"");

  const auto status = Text(body, "status");
  if (status.wrong_kind) return InvalidParameter("Param status must be a text");
  if (status.value) {
    if (*status.value != "read") return InvalidParameterValue("Param status must be \"read\"");
    const auto id = Text(body, "message_id");
    if (id.wrong_kind || !id.value || id.value->empty())
      return MissingParameter("Param message_id is required to mark a message read");
    MarkRead read{*id.value};
    if (const auto typing = body.find("typing_indicator"); typing != body.end() && typing->is_object())
      read.typing = typing->value("type", json()).is_string();
    return read;
  }

  const auto to = Text(body, "to");
  if (to.wrong_kind) return InvalidParameter("Param to must be a text");
  if (!to.value || to.value->empty()) return MissingParameter("Param to is required");
  const auto recipient_type = Text(body, "recipient_type");
  if (recipient_type.wrong_kind) return InvalidParameter("Param recipient_type must be a text");
  const auto kind = recipient_type.value.value_or("individual");
  if (kind != "individual" && kind != "group")
    return InvalidParameterValue("Param recipient_type must be \"individual\" or \"group\"");
  const auto type_member = Text(body, "type");
  if (type_member.wrong_kind) return InvalidParameter("Param type must be a text");
  const std::string type = type_member.value.value_or("text");

  Outgoing out;
  out.input = *to.value;
  MessageEntity& entity = out.entity;
  entity.to = Recipient(*to.value, kind == "group");
  if (entity.to.empty()) return InvalidParameterValue("Param to is not a phone number");
  entity.type = type;
  if (const auto context = body.find("context"); context != body.end() && !context->is_null()) {
    const auto quoted = context->is_object() ? Text(*context, "message_id") : TextMember{std::nullopt, true};
    if (quoted.wrong_kind || !quoted.value)
      return InvalidParameter("Param context must be {\"message_id\": text}");
    // A reply, as our intake takes one: the quoted message's id (ours or a received one).
    entity.has_reply = true;
    entity.reply_context = {{"message_id", *quoted.value}};
  }

  if (type == "text") {
    const auto text = body.find("text");
    if (text == body.end() || !text->is_object())
      return MissingParameter("Param text is required for messages of type text");
    const auto text_body = Text(*text, "body");
    if (text_body.wrong_kind) return InvalidParameter("Param text['body'] must be a text");
    if (!text_body.value || text_body.value->empty())
      return MissingParameter("Param text['body'] is required");
    if (CharCount(*text_body.value) > kMaxTextChars)
      return InvalidParameter("Param text['body'] must be at most 4096 characters long");
    entity.text_body = *text_body.value;
    return out;
  }
  if (type == "image") {
    if (auto refused = ReadMedia(body, type, entity.image)) return *refused;
    return out;
  }
  if (type == "document") {
    if (auto refused = ReadMedia(body, type, entity.document)) return *refused;
    return out;
  }
  if (IsCloudKind(type)) {
    const auto member = body.find(type);
    if (member == body.end() || member->is_null())
      return MissingParameter("Param " + type + " is required for messages of type " + type);
    entity.kind = *member;  // checked by the intake, with its own refusal texts
    return out;
  }
  if (type == "template") return UnsupportedMessageType(kTemplateRefusal);
  if (type == "interactive") return UnsupportedMessageType(kInteractiveRefusal);
  return UnsupportedMessageType("Messages of type " + type + " are not supported by this gateway");
}

std::string SentReplyJson(const std::string& input, const std::string& wa_id, const std::string& message_id) {
  nlohmann::ordered_json reply;
  reply["messaging_product"] = "whatsapp";
  reply["contacts"] = json::array({nlohmann::ordered_json{{"input", input}, {"wa_id", wa_id}}});
  reply["messages"] = json::array({nlohmann::ordered_json{{"id", message_id}}});
  return reply.dump(-1, ' ', true, json::error_handler_t::replace);
}

std::string SuccessJson() {
  return R"({"success":true})";
}

}  // namespace zelvora::cloudapi
