// app/modules/wamd/send_kinds.cpp: the senders of the kinds beyond text, image and document, each a
// version-2 bridge command built from the row's `details` (written by the intake) and its attachment (for
// video, audio, voice notes and stickers, already in the form WhatsApp wants: the intake converted it).
// Failures are recorded like the other senders' (RecordSendFailure). The loop refuses these rows before
// they get here when the bridge speaks protocol 1, and holds back those whose target is not sent yet.
// Thread: engine.
#include "helper/json_input.hpp"
#include "helper/mimetype.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/uploads.hpp"
#include "modules/wamd/delivery.hpp"
#include "modules/wamd/send_common.hpp"
#include "modules/wamd/wamd.hpp"

namespace zelvora::wamd {
namespace {

using nlohmann::json;

// A vCard text value: backslash, comma, semicolon and line breaks escaped (RFC 6350, 3.4).
std::string VcardText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == ',' || c == ';') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

// A parameter value (TEL;type=CELL): letters, digits and "-" only, so a caller's type cannot add
// parameters or end the property name.
std::string VcardParam(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') out += c;
  }
  return out;
}

}  // namespace

namespace detail {

// One contact card of the intake's shape as a vCard 3.0 text, as WhatsApp's own cards are written
// (`waid` on a phone makes the card's "Message" button open that chat).
std::string WriteVcard(const json& card) {
  const json name = card.value("name", json::object());
  std::string vcard = "BEGIN:VCARD\nVERSION:3.0\n";
  vcard += "N:" + VcardText(helper::TextMember(name, "last_name")) + ";" +
           VcardText(helper::TextMember(name, "first_name")) + ";;;\n";
  vcard += "FN:" + VcardText(helper::TextMember(name, "formatted_name")) + "\n";
  const json org = card.value("org", json::object());
  if (const auto company = helper::TextMember(org, "company"); !company.empty())
    vcard += "ORG:" + VcardText(company) + "\n";
  if (const auto title = helper::TextMember(org, "title"); !title.empty())
    vcard += "TITLE:" + VcardText(title) + "\n";
  for (const auto& phone : card.value("phones", json::array())) {
    std::string line = "TEL";
    if (const auto type = VcardParam(helper::TextMember(phone, "type")); !type.empty())
      line += ";type=" + type;
    if (const auto wa_id = VcardParam(helper::TextMember(phone, "wa_id")); !wa_id.empty())
      line += ";waid=" + wa_id;
    vcard += line + ":" + VcardText(helper::TextMember(phone, "phone")) + "\n";
  }
  for (const auto& email : card.value("emails", json::array())) {
    std::string line = "EMAIL";
    if (const auto type = VcardParam(helper::TextMember(email, "type")); !type.empty())
      line += ";type=" + type;
    vcard += line + ":" + VcardText(helper::TextMember(email, "email")) + "\n";
  }
  for (const auto& url : card.value("urls", json::array())) {
    std::string line = "URL";
    if (const auto type = VcardParam(helper::TextMember(url, "type")); !type.empty()) line += ";type=" + type;
    vcard += line + ":" + VcardText(helper::TextMember(url, "url")) + "\n";
  }
  return vcard + "END:VCARD";
}

}  // namespace detail

namespace {

// The command and its arguments for the row (without `to`); an error when the row cannot be built.
struct Command {
  std::string cmd;
  json args;
};

helper::Result<Command> MediaCommand(const Delivery& row, const json& details, const ParsedJid& to) {
  const auto path = utils::GetBaseUploadFolder() + row.attachment;
  auto detected = helper::DetectFileType(path);
  if (!detected) return detected.error();  // not built: nothing stored, tried again next cycle
  if (row.message_type == "video") {
    json mentions = json::array();
    if (to.server.find("g.us") != std::string::npos) {
      for (const auto& m : GetMentions(row.content)) mentions.push_back(m);
    }
    return Command{"send_video",
                   {{"path", path},
                    {"mimetype", "video/mp4"},
                    {"caption", row.content},
                    {"gif", false},
                    {"mentions", mentions}}};
  }
  if (row.message_type == "audio" || row.message_type == "voice") {
    const bool voice = row.message_type == "voice";
    json args = {{"path", path},
                 {"mimetype", voice ? std::string("audio/ogg; codecs=opus") : detected->mime},
                 {"voice", voice}};
    if (const auto seconds = helper::IntMember(details, "seconds"); seconds > 0) args["seconds"] = seconds;
    return Command{"send_audio", std::move(args)};
  }
  return Command{"send_sticker", {{"path", path}, {"animated", helper::BoolMember(details, "animated")}}};
}

helper::Result<Command> BuildCommand(const Delivery& row, const json& details, const ParsedJid& to) {
  const std::string& type = row.message_type;
  if (type == "video" || type == "audio" || type == "voice" || type == "sticker")
    return MediaCommand(row, details, to);
  if (type == "location") {
    return Command{"send_location",
                   {{"latitude", details.value("latitude", json())},
                    {"longitude", details.value("longitude", json())},
                    {"name", helper::TextMember(details, "name")},
                    {"address", helper::TextMember(details, "address")}}};
  }
  if (type == "contacts") {
    json contacts = json::array();
    for (const auto& card : details.value("contacts", json::array())) {
      contacts.push_back({{"name", helper::TextMember(card.value("name", json::object()), "formatted_name")},
                          {"vcard", detail::WriteVcard(card)}});
    }
    return Command{"send_contacts", {{"contacts", std::move(contacts)}}};
  }
  if (type == "poll") {
    return Command{"send_poll",
                   {{"name", helper::TextMember(details, "name")},
                    {"options", details.value("options", json::array())},
                    {"selectable_count", helper::IntMember(details, "selectable_count", 1)}}};
  }
  detail::Target target;
  if (detail::ReadTarget(details.value("target", json()), target) != detail::TargetState::kReady)
    return helper::MakeError("not_found", "the message this one refers to was not sent");
  if (type == "reaction") {
    return Command{"send_reaction",
                   {{"target", detail::TargetArgs(target)}, {"emoji", helper::TextMember(details, "emoji")}}};
  }
  if (type == "edit") {
    return Command{"edit_message", {{"target", {{"id", target.id}}}, {"text", row.content}}};
  }
  if (type == "revoke") return Command{"revoke_message", {{"target", detail::TargetArgs(target)}}};
  return helper::MakeError("bad_request", "unknown message type");
}

}  // namespace

bool IsSendableType(std::string_view message_type) {
  static constexpr std::array<std::string_view, 13> kTypes = {
      "text",     "image",    "document", "video", "audio", "voice", "sticker",
      "location", "contacts", "reaction", "poll",  "edit",  "revoke"};
  for (const auto type : kTypes) {
    if (type == message_type) return true;
  }
  return false;
}

helper::Result<SendResponse> doSendKind(Delivery row) {
  const json details = detail::DetailsOf(row);
  auto to = detail::ParseOrReject(row);
  if (!to) return to.error();
  auto command = BuildCommand(row, details, *to);
  if (!command) {
    // A media file that cannot be read is tried again (as images and documents are); a target that is
    // gone is final.
    if (command.error().code != "not_found") return command.error();
    detail::RecordSendFailure(row, command.error());
    return command.error();
  }
  command->args["to"] = to->String();
  logger::Log("Send", row.message_type, "to", to->String());
  if (row.message_type == "video") SendPresenceData(*to, row.content.size());
  auto sent = detail::CallSend(command->cmd, std::move(command->args), row);
  if (sent || detail::IsOffline(sent.error())) return sent;
  logger::Log("Can't send", row.message_type, "message", sent.error().text);
  detail::RecordSendFailure(row, sent.error());
  return sent;
}

}  // namespace zelvora::wamd
