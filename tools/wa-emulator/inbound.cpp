// tools/wa-emulator/inbound.cpp: inbound `message` events in the shape the real bridge produces
// (WhatsApp's protobuf JSON names: conversation, extendedTextMessage, imageMessage, contextInfo, ...).
#include <ctime>

#include "emulator.hpp"

namespace zelvora::emulator {
namespace {

std::string AsAddress(const std::string& text, const char* server) {
  return text.find('@') == std::string::npos ? text + "@" + server : text;
}

json QuotedContext(const json& quoted) {
  json quoted_message;
  const auto text = quoted.value("text", std::string());
  const auto kind = quoted.value("kind", std::string("text"));
  if (kind == "image") {
    quoted_message = {{"imageMessage", {{"caption", text}, {"mimetype", "image/jpeg"}}}};
  } else if (kind == "document") {
    quoted_message = {{"documentMessage", {{"fileName", text}, {"title", text}}}};
  } else {
    quoted_message = {{"conversation", text}};
  }
  return {{"stanzaId", quoted.value("id", std::string())},
          {"participant", quoted.value("participant", std::string())},
          {"quotedMessage", quoted_message}};
}

struct Built {
  json message;
  json media;  // null when the message carries no downloadable part
};

Built BuildMessage(const json& command) {
  const auto kind = command.value("kind", std::string("text"));
  const auto text = command.value("text", std::string());
  const auto caption = command.value("caption", text);
  const bool quoting = command.contains("quoted") && command["quoted"].is_object();
  Built built{json::object(), json()};
  if (kind == "text" && !quoting) {
    built.message = {{"conversation", text}};
  } else if (kind == "text" || kind == "extended_text" || kind == "reply") {
    built.message = {{"extendedTextMessage", {{"text", text}}}};
  } else if (kind == "image") {
    const auto mimetype = command.value("mimetype", std::string("image/png"));
    built.message = {{"imageMessage", {{"caption", caption}, {"mimetype", mimetype}, {"fileLength", "67"}}}};
    built.media = {{"kind", "image"}, {"mimetype", mimetype}, {"file_name", ""},
                   {"title", ""},     {"caption", caption},   {"file_length", 67}};
  } else if (kind == "document") {
    const auto mimetype = command.value("mimetype", std::string("application/pdf"));
    const auto file_name = command.value("file_name", std::string("document.pdf"));
    json part = {{"fileName", file_name}, {"title", file_name}, {"mimetype", mimetype}, {"fileLength", "70"}};
    if (!caption.empty()) part["caption"] = caption;
    built.message = {{"documentMessage", part}};
    built.media = {{"kind", "document"}, {"mimetype", mimetype}, {"file_name", file_name},
                   {"title", file_name}, {"caption", caption},   {"file_length", 70}};
  } else if (kind == "sticker") {
    built.message = {{"stickerMessage", {{"mimetype", "image/webp"}}}};
  } else if (kind == "audio") {
    built.message = {{"audioMessage", {{"mimetype", "audio/ogg; codecs=opus"}, {"seconds", 3}}}};
  } else if (kind == "reaction") {
    built.message = {
        {"reactionMessage", {{"key", {{"id", command.value("target", std::string())}}}, {"text", text}}}};
  } else if (kind == "protocol") {
    built.message = {{"protocolMessage", {{"type", "REVOKE"}}}};
  } else if (kind == "buttons_response") {
    built.message = {{"buttonsResponseMessage", {{"selectedButtonId", "b1"}, {"selectedDisplayText", text}}}};
  } else if (kind == "list_response") {
    built.message = {
        {"listResponseMessage", {{"title", text}, {"singleSelectReply", {{"selectedRowId", "r1"}}}}}};
  } else if (kind == "template_button_reply") {
    built.message = {{"templateButtonReplyMessage", {{"selectedId", "t1"}, {"selectedDisplayText", text}}}};
  } else if (kind == "template") {
    built.message = {{"templateMessage", {{"hydratedTemplate", {{"hydratedContentText", text}}}}}};
  } else if (kind == "buttons") {
    built.message = {{"buttonsMessage", {{"contentText", text}}}};
  } else if (kind == "list") {
    built.message = {{"listMessage", {{"description", text}}}};
  } else if (kind == "status" || kind == "broadcast") {
    built.message = {{"conversation", text}};
  } else {
    throw json::other_error::create(501, "unknown inbound kind: " + kind, nullptr);
  }
  if (quoting) built.message.begin().value()["contextInfo"] = QuotedContext(command["quoted"]);
  return built;
}

}  // namespace

json BuildInboundMessage(const json& command, const std::string& own_jid, const std::string& default_id) {
  const auto kind = command.value("kind", std::string("text"));
  const bool from_me = command.value("from_me", false);
  const std::string own_user = own_jid.substr(0, own_jid.find_first_of(":@"));
  const auto from =
      AsAddress(command.value("from", from_me ? own_user : std::string("6281111111111")), "s.whatsapp.net");
  std::string chat = from;
  const std::string group = command.value("group", std::string());
  if (!group.empty()) chat = AsAddress(group, "g.us");
  if (kind == "status") chat = "status@broadcast";
  if (kind == "broadcast") chat = command.value("list", std::string("1700000000@broadcast"));
  chat = command.value("chat", chat);

  auto built = BuildMessage(command);
  if (command.contains("message") && command["message"].is_object()) built.message = command["message"];
  const auto id = command.value("id", default_id);
  const auto timestamp = command.value("timestamp", static_cast<std::int64_t>(std::time(nullptr)));
  const auto push_name = command.value("push_name", std::string(from_me ? "Me" : "Sender"));
  const bool is_group = chat.ends_with("@g.us");
  const std::string sender = from_me ? own_user + "@s.whatsapp.net" : from;

  json key = {{"remoteJid", chat}, {"fromMe", from_me}, {"id", id}};
  if (is_group) key["participant"] = sender;
  json raw = {
      {"key", key}, {"message", built.message}, {"messageTimestamp", timestamp}, {"pushName", push_name}};
  return {{"id", id},
          {"chat", chat},
          {"sender", sender},
          {"chat_alt", command.value("chat_alt", json())},
          {"sender_alt", command.value("sender_alt", json())},
          {"is_group", is_group},
          {"from_me", from_me},
          {"broadcast_owner", kind == "broadcast" && from_me ? json(own_user + "@s.whatsapp.net") : json()},
          {"multicast", command.value("multicast", false)},
          {"push_name", push_name},
          {"timestamp", timestamp},
          {"message", built.message},
          {"raw", raw},
          {"media", built.media}};
}

}  // namespace zelvora::emulator
