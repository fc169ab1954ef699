// tools/wa-emulator/inbound.cpp: inbound `message` events in the shape the real bridge produces
// (WhatsApp's protobuf JSON names: conversation, extendedTextMessage, imageMessage, contextInfo, ...).
#include <chrono>
#include <ctime>
#include <filesystem>

#include "checks.hpp"
#include "emulator.hpp"
#include "helper/encoding.hpp"

namespace zelvora::emulator {
namespace {

std::string AsAddress(const std::string& text, const char* server) {
  return text.find('@') == std::string::npos ? text + "@" + server : text;
}

// A 1x1 PNG, a minimal PDF, a 1x1 lossless WebP, the first box of an MP4 and the first page header of an
// Ogg/Opus file: what an inbound attachment downloads to when the test gave no file.
const unsigned char kSamplePng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00,
    0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01,
    0x0D, 0x0A, 0x2D, 0xB4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
constexpr std::string_view kSamplePdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
const unsigned char kSampleWebp[] = {0x52, 0x49, 0x46, 0x46, 0x1A, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50,
                                     0x56, 0x50, 0x38, 0x4C, 0x0D, 0x00, 0x00, 0x00, 0x2F, 0x00, 0x00, 0x00,
                                     0x10, 0x07, 0x10, 0x11, 0x11, 0x88, 0x88, 0xFE, 0x07, 0x00};
const unsigned char kSampleMp4[] = {0x00, 0x00, 0x00, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm',
                                    0x00, 0x00, 0x02, 0x00, 'i', 's', 'o', 'm', 'm', 'p', '4', '2'};
const unsigned char kSampleOgg[] = {'O',  'g',  'g',  'S',  0x00, 0x02, 0,    0,    0,    0,    0,    0,
                                    0,    0,    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0x00, 0x00, 0x01, 0x13, 'O',  'p',  'u',  's',  'H',  'e',  'a',  'd',
                                    0x01, 0x01, 0x38, 0x01, 0x80, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x00};

template <std::size_t N>
std::string Bytes(const unsigned char (&bytes)[N]) {
  return std::string(reinterpret_cast<const char*>(bytes), N);
}

// Wrappers WhatsApp puts around content; the bridge passes on what is inside (the library's
// normalizeMessageContent).
const char* const kWrappers[] = {"ephemeralMessage",           "viewOnceMessage",
                                 "documentWithCaptionMessage", "viewOnceMessageV2",
                                 "viewOnceMessageV2Extension", "editedMessage"};

// Content fields that are bookkeeping between devices, not a message anybody wrote.
const std::set<std::string> kSilentContent = {"protocolMessage", "senderKeyDistributionMessage",
                                              "messageContextInfo"};

const std::pair<const char*, const char*> kMediaFields[] = {{"imageMessage", "image"},
                                                            {"videoMessage", "video"},
                                                            {"audioMessage", "audio"},
                                                            {"documentMessage", "document"},
                                                            {"stickerMessage", "sticker"}};

std::string Text(const json& value, const char* name, std::string fallback = "") {
  auto it = value.find(name);
  return it != value.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::int64_t Integer(const json& value, const char* name) {
  auto it = value.find(name);
  if (it == value.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_string()) {
    try {
      return std::stoll(it->get<std::string>());
    } catch (const std::exception&) {
    }
  }
  return 0;
}

std::string Vcard(const std::string& name, const std::string& phone) {
  const auto digits = Digits(phone);
  return "BEGIN:VCARD\nVERSION:3.0\nFN:" + name + "\nTEL;type=CELL;waid=" + digits + ":+" + digits +
         "\nEND:VCARD";
}

// The quoted message of a reply, of any kind the inject command builds.
json QuotedMessage(const json& quoted) {
  const auto text = Text(quoted, "text");
  const auto kind = Text(quoted, "kind", "text");
  if (kind == "image") return {{"imageMessage", {{"caption", text}, {"mimetype", "image/jpeg"}}}};
  if (kind == "document") return {{"documentMessage", {{"fileName", text}, {"title", text}}}};
  if (kind == "video") return {{"videoMessage", {{"caption", text}, {"mimetype", "video/mp4"}}}};
  if (kind == "audio" || kind == "voice") {
    json audio = {{"mimetype", "audio/ogg; codecs=opus"}, {"seconds", 3}};
    if (kind == "voice") audio["ptt"] = true;
    return {{"audioMessage", audio}};
  }
  if (kind == "sticker") return {{"stickerMessage", {{"mimetype", "image/webp"}}}};
  if (kind == "location")
    return {{"locationMessage", {{"degreesLatitude", 0.0}, {"degreesLongitude", 0.0}, {"name", text}}}};
  if (kind == "contacts") return {{"contactMessage", {{"displayName", text}, {"vcard", Vcard(text, "0")}}}};
  if (kind == "poll")
    return {{"pollCreationMessageV3",
             {{"name", text}, {"options", json::array()}, {"selectableOptionsCount", 1}}}};
  return {{"conversation", text}};
}

json QuotedContext(const json& quoted) {
  return {{"stanzaId", Text(quoted, "id")},
          {"participant", Text(quoted, "participant")},
          {"quotedMessage", QuotedMessage(quoted)}};
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The key of the message a reaction, an edit or a delete is about.
json TargetKey(const std::string& chat, const std::string& target, bool from_me,
               const std::string& participant) {
  json key = {{"remoteJid", chat}, {"fromMe", from_me}, {"id", target}};
  if (!participant.empty()) key["participant"] = participant;
  return key;
}

std::size_t SampleSize(const std::string& kind) {
  return SampleMedia(kind).size();
}

// The content the command names, and the field of it a reply's contextInfo goes into.
json BuildContent(const json& command, const std::string& chat, const std::string& sender, bool from_me) {
  const auto kind = command.value("kind", std::string("text"));
  const auto text = command.value("text", std::string());
  const auto caption = command.value("caption", text);
  const bool quoting = command.contains("quoted") && command["quoted"].is_object();
  const bool group = chat.ends_with("@g.us");
  const auto file = command.value("file", std::string());
  std::error_code ec;
  const auto size = file.empty() ? SampleSize(kind) : std::filesystem::file_size(file, ec);
  const std::int64_t length = ec ? 0 : static_cast<std::int64_t>(size);
  if (kind == "text" && !quoting) return {{"conversation", text}};
  if (kind == "text" || kind == "extended_text" || kind == "reply")
    return {{"extendedTextMessage", {{"text", text}}}};
  if (kind == "image") {
    return {{"imageMessage",
             {{"caption", caption},
              {"mimetype", command.value("mimetype", std::string("image/png"))},
              {"fileLength", length}}}};
  }
  if (kind == "document") {
    const auto file_name = command.value("file_name", std::string("document.pdf"));
    json part = {{"fileName", file_name},
                 {"title", file_name},
                 {"mimetype", command.value("mimetype", std::string("application/pdf"))},
                 {"fileLength", length}};
    if (!caption.empty()) part["caption"] = caption;
    return {{"documentMessage", part}};
  }
  if (kind == "video") {
    json part = {{"mimetype", command.value("mimetype", std::string("video/mp4"))},
                 {"fileLength", length},
                 {"seconds", command.value("seconds", 5)},
                 {"height", 360},
                 {"width", 640}};
    if (!caption.empty()) part["caption"] = caption;
    if (command.value("gif", false)) part["gifPlayback"] = true;
    return {{"videoMessage", part}};
  }
  if (kind == "audio" || kind == "voice") {
    json part = {{"mimetype", command.value("mimetype", std::string("audio/ogg; codecs=opus"))},
                 {"fileLength", length},
                 {"seconds", command.value("seconds", 3)}};
    if (kind == "voice" || command.value("ptt", false)) part["ptt"] = true;
    return {{"audioMessage", part}};
  }
  if (kind == "sticker") {
    json part = {{"mimetype", "image/webp"}, {"fileLength", length}, {"height", 512}, {"width", 512}};
    if (command.value("animated", false)) part["isAnimated"] = true;
    return {{"stickerMessage", part}};
  }
  if (kind == "location") {
    return {{"locationMessage",
             {{"degreesLatitude", command.value("latitude", -6.1754)},
              {"degreesLongitude", command.value("longitude", 106.8272)},
              {"name", command.value("name", std::string())},
              {"address", command.value("address", std::string())}}}};
  }
  if (kind == "live_location") {
    return {{"liveLocationMessage",
             {{"degreesLatitude", command.value("latitude", -6.1754)},
              {"degreesLongitude", command.value("longitude", 106.8272)},
              {"caption", caption},
              {"sequenceNumber", command.value("sequence_number", 1)}}}};
  }
  if (kind == "contacts") {
    json cards = command.value("contacts", json::array());
    if (cards.empty()) {
      const auto name = command.value("name", std::string("Budi"));
      cards.push_back(
          {{"name", name},
           {"vcard",
            command.value("vcard", Vcard(name, command.value("phone", std::string("6281111111111"))))}});
    }
    json contacts = json::array();
    for (const auto& card : cards)
      contacts.push_back({{"displayName", Text(card, "name")}, {"vcard", Text(card, "vcard")}});
    if (contacts.size() == 1) return {{"contactMessage", contacts[0]}};
    return {{"contactsArrayMessage",
             {{"displayName", std::to_string(contacts.size()) + " contacts"}, {"contacts", contacts}}}};
  }
  if (kind == "reaction") {
    const auto target_participant = command.value("target_participant", group ? sender : std::string());
    return {{"reactionMessage",
             {{"key", TargetKey(chat, command.value("target", std::string()),
                                command.value("target_from_me", false), target_participant)},
              {"text", command.value("emoji", text)},
              {"senderTimestampMs", NowMs()}}}};
  }
  if (kind == "poll") {
    json options = json::array();
    for (const auto& option : command.value("options", json::array({"yes", "no"})))
      options.push_back({{"optionName", option}});
    const int version = command.value("poll_version", 3);
    const std::string field =
        version == 1 ? "pollCreationMessage" : "pollCreationMessageV" + std::to_string(version);
    // Polls carry the secret their votes are encrypted with.
    return {{field,
             {{"name", command.value("name", text)},
              {"options", options},
              {"selectableOptionsCount", command.value("selectable_count", 1)}}},
            {"messageContextInfo",
             {{"messageSecret", helper::Base64Encode(RandomText("0123456789abcdef", 32))}}}};
  }
  if (kind == "poll_vote") {
    const auto& vote = command.contains("poll_vote") ? command["poll_vote"] : command;
    const auto poll_id = Text(vote, "poll_id");
    json key = {{"remoteJid", chat}, {"fromMe", command.value("poll_from_me", false)}, {"id", poll_id}};
    return {{"pollUpdateMessage",
             {{"pollCreationMessageKey", key},
              {"vote",
               {{"encPayload", helper::Base64Encode(RandomText("0123456789abcdef", 32))},
                {"encIv", helper::Base64Encode(RandomText("0123456789abcdef", 12))}}},
              {"senderTimestampMs", NowMs()}}}};
  }
  if (kind == "edit" || kind == "revoke" || kind == "protocol") {
    json part = {{"type", kind == "edit" ? "MESSAGE_EDIT" : "REVOKE"}};
    if (kind != "protocol") {
      part["key"] = TargetKey(chat, command.value("target", std::string()), from_me, group ? sender : "");
    }
    if (kind == "edit") {
      part["editedMessage"] = {{"conversation", text}};
      part["timestampMs"] = NowMs();
    }
    return {{"protocolMessage", part}};
  }
  if (kind == "buttons_response")
    return {{"buttonsResponseMessage", {{"selectedButtonId", "b1"}, {"selectedDisplayText", text}}}};
  if (kind == "list_response")
    return {{"listResponseMessage", {{"title", text}, {"singleSelectReply", {{"selectedRowId", "r1"}}}}}};
  if (kind == "template_button_reply")
    return {{"templateButtonReplyMessage", {{"selectedId", "t1"}, {"selectedDisplayText", text}}}};
  if (kind == "template")
    return {{"templateMessage", {{"hydratedTemplate", {{"hydratedContentText", text}}}}}};
  if (kind == "buttons") return {{"buttonsMessage", {{"contentText", text}}}};
  if (kind == "list") return {{"listMessage", {{"description", text}}}};
  if (kind == "status" || kind == "broadcast") return {{"conversation", text}};
  throw json::other_error::create(501, "unknown inbound kind: " + kind, nullptr);
}

// The field a reply's contextInfo belongs in: the content's one field that is not bookkeeping.
json* MainPart(json& content) {
  for (auto& [name, part] : content.items()) {
    if (name != "messageContextInfo" && part.is_object()) return &part;
  }
  return nullptr;
}

json UserContent(const json& message, int protocol) {
  if (!message.is_object()) return nullptr;
  json content = message;
  for (int depth = 0; depth < 5; ++depth) {
    bool unwrapped = false;
    for (const char* wrapper : kWrappers) {
      auto it = content.find(wrapper);
      if (it != content.end() && it->is_object() && it->contains("message") && (*it)["message"].is_object()) {
        content = json((*it)["message"]);
        unwrapped = true;
        break;
      }
    }
    if (!unwrapped) break;
  }
  if (protocol >= 2 && content.contains("protocolMessage") && content["protocolMessage"].is_object()) {
    auto& type = content["protocolMessage"]["type"];
    // Numbers are the protobuf's: 0 REVOKE, 14 MESSAGE_EDIT; the JSON form names them.
    if (type == 0) type = "REVOKE";
    if (type == 14) type = "MESSAGE_EDIT";
    if (type == "REVOKE" || type == "MESSAGE_EDIT") return content;
  }
  for (const auto& [name, part] : content.items()) {
    if (!part.is_null() && !kSilentContent.count(name)) return content;
  }
  return nullptr;
}

json DescribeMedia(const json& content, int protocol) {
  for (const auto& [field, kind] : kMediaFields) {
    auto it = content.find(field);
    if (it == content.end() || !it->is_object()) continue;
    const auto& part = *it;
    const bool voice = protocol >= 2 && std::string(kind) == "audio" && part.value("ptt", false);
    return {{"kind", voice ? "voice" : kind},      {"mimetype", Text(part, "mimetype")},
            {"file_name", Text(part, "fileName")}, {"title", Text(part, "title")},
            {"caption", Text(part, "caption")},    {"file_length", Integer(part, "fileLength")}};
  }
  return nullptr;
}

}  // namespace

std::string SampleMedia(const std::string& kind) {
  if (kind == "image") return Bytes(kSamplePng);
  if (kind == "sticker") return Bytes(kSampleWebp);
  if (kind == "video") return Bytes(kSampleMp4);
  if (kind == "audio" || kind == "voice") return Bytes(kSampleOgg);
  return std::string(kSamplePdf);
}

json BuildInboundMessage(const json& command, const std::string& own_jid, const std::string& default_id,
                         int protocol) {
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
  const bool is_group = chat.ends_with("@g.us");
  const std::string sender = from_me ? own_user + "@s.whatsapp.net" : from;

  json message;
  if (command.contains("message") && command["message"].is_object()) {
    message = command["message"];
  } else {
    message = BuildContent(command, chat, sender, from_me);
    if (command.contains("quoted") && command["quoted"].is_object()) {
      if (auto* part = MainPart(message)) (*part)["contextInfo"] = QuotedContext(command["quoted"]);
    }
  }
  const auto id = command.value("id", default_id);
  const auto timestamp = command.value("timestamp", static_cast<std::int64_t>(std::time(nullptr)));
  const auto push_name = command.value("push_name", std::string(from_me ? "Me" : "Sender"));

  json key = {{"remoteJid", chat}, {"fromMe", from_me}, {"id", id}};
  if (is_group) key["participant"] = sender;
  json raw = {{"key", key}, {"message", message}, {"messageTimestamp", timestamp}, {"pushName", push_name}};
  const auto content = UserContent(message, protocol);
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
          {"message", content},
          {"raw", raw},
          {"media", content.is_null() ? json() : DescribeMedia(content, protocol)}};
}

}  // namespace zelvora::emulator
