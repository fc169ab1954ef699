// tools/wa-emulator/sends.cpp: every send command (both versions), edits and deletes for everyone, the
// journal of what went out, and the index a later edit or delete looks its target up in.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>

#include "checks.hpp"
#include "emulator.hpp"
#include "helper/json_input.hpp"

namespace zelvora::emulator {
namespace {

// WhatsApp lets the sender edit a text message for 15 minutes.
constexpr std::int64_t kEditWindowS = 15 * 60;
// A group admin may delete another's message for everyone for about two and a half days.
constexpr std::int64_t kAdminRevokeWindowS = 60 * 60 * 60;
// The bridge keeps its sent messages for 14 days; older journal lines are not looked up.
constexpr std::int64_t kKeptSentS = 14 * 24 * 60 * 60;
// A journal larger than this is read only this far (a demo's journal grows for ever).
constexpr std::size_t kMaxJournalBytes = 64 * 1024 * 1024;

constexpr std::size_t kMaxContacts = 20;
constexpr std::size_t kMaxContactName = 256;
constexpr std::size_t kMaxVcard = 64 * 1024;
constexpr std::size_t kMaxCaption = 65536;
constexpr std::size_t kMaxLocationText = 1024;
constexpr std::size_t kMaxPollText = 255;
constexpr std::string_view kVoiceMimetype = "audio/ogg; codecs=opus";
constexpr std::size_t kMinPollOptions = 2;
constexpr std::size_t kMaxPollOptions = 12;

// Kinds a later edit or delete cannot refer to: they change another message and are no message of their own.
bool Changes(const std::string& kind) {
  return kind == "reaction" || kind == "edit" || kind == "revoke";
}

// Exit status of a scripted crash: tells the test that the emulator died on purpose.
constexpr int kCrashStatus = 3;

void CrashIfScripted(const std::map<std::string, std::string>& crashes, const std::string& cmd,
                     const char* stage) {
  auto crash = crashes.find(cmd);
  if (crash == crashes.end() || crash->second != stage) return;
  std::cerr << "emulator: crashing (" << stage << ") on " << cmd << ", as scripted" << std::endl;
  std::_Exit(kCrashStatus);
}

double Coordinate(const json& args, const char* name, double limit) {
  auto it = args.find(name);
  if (it == args.end() || !it->is_number() || !std::isfinite(it->get<double>()) ||
      std::fabs(it->get<double>()) > limit) {
    throw ProtocolError{"bad_request", std::string(name) + " must be a number from -" +
                                           std::to_string(static_cast<int>(limit)) + " to " +
                                           std::to_string(static_cast<int>(limit))};
  }
  return it->get<double>();
}

// Text of min..max characters; anything else is bad_request.
std::string BoundedText(const json& args, const char* name, std::size_t min, std::size_t max,
                        bool required = true) {
  const auto value = StringArg(args, name, required);
  const auto length = CharacterCount(value);
  if ((required || !value.empty()) && (length < min || length > max))
    throw ProtocolError{"bad_request", std::string(name) + " must be " + std::to_string(min) + " to " +
                                           std::to_string(max) + " characters"};
  return value;
}

// "BEGIN:VCARD" and a line break ... a line break and "END:VCARD", blanks around it allowed; property
// names are case-blind in vCards.
bool WholeVcard(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  const auto last = text.find_last_not_of(" \t\r\n");
  if (first == std::string::npos) return false;
  text = text.substr(first, last - first + 1);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return (text.starts_with("BEGIN:VCARD\n") || text.starts_with("BEGIN:VCARD\r\n")) &&
         text.ends_with("\nEND:VCARD");
}

json ContactsArg(const json& args) {
  auto it = args.find("contacts");
  if (it == args.end() || !it->is_array() || it->empty() || it->size() > kMaxContacts)
    throw ProtocolError{"bad_request", "contacts must be a list of 1 to 20 {name, vcard}"};
  json out = json::array();
  for (const auto& contact : *it) {
    if (!contact.is_object()) throw ProtocolError{"bad_request", "every contact is an object {name, vcard}"};
    const auto name = BoundedText(contact, "name", 1, kMaxContactName);
    const auto vcard = StringArg(contact, "vcard");
    if (vcard.size() > kMaxVcard || !WholeVcard(vcard))
      throw ProtocolError{"bad_request",
                          "a contact's vcard must be a whole \"BEGIN:VCARD ... END:VCARD\" text"};
    out.push_back({{"name", name}, {"vcard", vcard}});
  }
  return out;
}

json PollFields(const json& args) {
  const auto name = BoundedText(args, "name", 1, kMaxPollText);
  auto it = args.find("options");
  if (it == args.end() || !it->is_array() || it->size() < kMinPollOptions || it->size() > kMaxPollOptions)
    throw ProtocolError{"bad_request", "options must be a list of 2 to 12 texts"};
  std::set<std::string> distinct;
  for (const auto& option : *it) {
    if (!option.is_string() || option.get<std::string>().empty() ||
        CharacterCount(option.get<std::string>()) > kMaxPollText)
      throw ProtocolError{"bad_request", "options must hold texts of 1 to 255 characters"};
    if (!distinct.insert(option.get<std::string>()).second)
      throw ProtocolError{"bad_request", "options must differ: " + option.get<std::string>()};
  }
  std::int64_t count = 0;
  if (auto c = args.find("selectable_count"); c != args.end() && !c->is_null()) {
    if (!c->is_number_integer())
      throw ProtocolError{"bad_request", "selectable_count must be a whole number"};
    count = c->get<std::int64_t>();
  }
  if (count == 0) count = 1;  // WhatsApp reads 0 as "one answer"
  if (count < 1 || count > static_cast<std::int64_t>(it->size()))
    throw ProtocolError{"bad_request", "selectable_count must be from 1 to the number of options"};
  return {{"name", name}, {"options", *it}, {"selectable_count", count}};
}

// The `target` of a reaction, an edit or a delete: {id, ...}; its id any WhatsApp message id.
json TargetArg(const json& args) {
  auto it = args.find("target");
  if (it == args.end() || !it->is_object()) throw ProtocolError{"bad_request", "target must be {id, ...}"};
  const auto id = StringArg(*it, "id");
  if (!WhatsAppMessageId(id)) throw ProtocolError{"bad_request", "target.id is not a WhatsApp message id"};
  return *it;
}

// The canvas of a WebP image from its first 30 bytes (lossy "VP8 ", lossless "VP8L", extended "VP8X").
std::optional<std::pair<int, int>> WebpSize(const std::string& head) {
  if (head.size() < 30 || !head.starts_with("RIFF") || head.substr(8, 4) != "WEBP") return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(head[i])); };
  const auto chunk = head.substr(12, 4);
  if (chunk == "VP8X") {
    return std::pair{1 + (byte(24) | byte(25) << 8 | byte(26) << 16),
                     1 + (byte(27) | byte(28) << 8 | byte(29) << 16)};
  }
  if (chunk == "VP8 ")
    return std::pair{(byte(26) | byte(27) << 8) & 0x3FFF, (byte(28) | byte(29) << 8) & 0x3FFF};
  if (chunk == "VP8L") {
    const std::uint32_t bits =
        byte(21) | byte(22) << 8 | byte(23) << 16 | static_cast<std::uint32_t>(byte(24)) << 24;
    return std::pair{static_cast<int>(1 + (bits & 0x3FFF)), static_cast<int>(1 + ((bits >> 14) & 0x3FFF))};
  }
  return std::nullopt;
}

bool VoiceMimetype(std::string mimetype) {
  std::erase(mimetype, ' ');
  std::transform(mimetype.begin(), mimetype.end(), mimetype.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return mimetype == "audio/ogg;codecs=opus";
}

}  // namespace

const std::vector<std::string>& SendCommands() {
  static const std::vector<std::string> kSends = {
      "send_text",     "send_image",    "send_document", "send_video", "send_audio",   "send_sticker",
      "send_location", "send_contacts", "send_reaction", "send_poll",  "edit_message", "revoke_message"};
  return kSends;
}

std::int64_t Emulator::Now() const {
  return static_cast<std::int64_t>(std::time(nullptr)) + clock_offset_s_;
}

void Emulator::Journal(const json& message) {
  if (settings_.journal_file.empty()) return;
  // Appended and synced before the reply: a test that kills everyone right after still finds the send.
  const int fd = ::open(settings_.journal_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const auto line = message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  if (::write(fd, line.data(), line.size()) < 0) std::cerr << "emulator: journal write failed" << std::endl;
  ::fsync(fd);
  ::close(fd);
}

void Emulator::Remember(const json& message) {
  const auto id = helper::TextMember(message, "message_id");
  const auto cmd = helper::TextMember(message, "cmd");
  // Journals of the first version have no kind: the command names it.
  auto kind = helper::TextMember(message, "kind", cmd.starts_with("send_") ? cmd.substr(5) : "");
  if (id.empty() || kind.empty()) return;
  if (kind == "revoke") {
    const auto& target = message.value("target", json::object());
    if (!helper::BoolMember(target, "from_me", true)) return;
    auto it = sent_index_.find(helper::TextMember(target, "id"));
    if (it != sent_index_.end()) it->second.revoked = true;
    return;
  }
  if (kind == "edit") return;
  sent_index_[id] =
      SentRecord{helper::TextMember(message, "to"), kind, helper::IntMember(message, "timestamp"), false};
  if (kind == "poll" && message.contains("options") && message["options"].is_array())
    polls_[id] = message["options"].get<std::vector<std::string>>();
}

void Emulator::LoadJournal() {
  std::ifstream in(settings_.journal_file, std::ios::binary);
  std::string line;
  std::size_t read = 0;
  const auto oldest = Now() - kKeptSentS;
  while (read < kMaxJournalBytes && std::getline(in, line)) {
    read += line.size() + 1;
    const auto message = helper::ParseJsonInput(line);
    if (!message.is_object() || helper::IntMember(message, "timestamp") < oldest) continue;
    try {
      Remember(message);
    } catch (const json::exception&) {
      // A line this emulator did not write (or a torn one): skipped, the session still opens.
    }
  }
}

json Emulator::QuotedArg(const json& args, const std::string& to) {
  auto it = args.find("quoted");
  if (it == args.end() || it->is_null()) return nullptr;
  if (!it->is_object())
    throw ProtocolError{"bad_request", "quoted must be {id, chat, from_me, participant, text}"};
  const auto id = StringArg(*it, "id");
  if (!WhatsAppMessageId(id)) throw ProtocolError{"bad_request", "quoted.id is not a WhatsApp message id"};
  auto chat = StringArg(*it, "chat", false);
  if (chat.empty()) chat = to;
  CheckAddress(chat);
  const auto participant = StringArg(*it, "participant", false);
  if (!participant.empty()) CheckAddress(participant);
  return {{"id", id},
          {"chat", chat},
          {"from_me", BoolArg(*it, "from_me", sent_index_.count(id) > 0)},
          {"participant", participant},
          {"text", StringArg(*it, "text", false)}};
}

json Emulator::KindFields(const std::string& cmd, const json& args, const std::string& to) {
  if (cmd == "send_text") return {{"kind", "text"}, {"text", StringArg(args, "text")}};
  if (cmd == "send_image" || cmd == "send_document" || cmd == "send_video") {
    json fields = {{"kind", cmd.substr(5)},
                   {"path", ReadableFile(args, "path")},
                   {"mimetype", StringArg(args, "mimetype", false)},
                   {"caption", StringArg(args, "caption", false)}};
    if (cmd == "send_document") {
      fields["file_name"] = StringArg(args, "file_name", false);
    } else {
      fields["thumbnail_path"] = ReadableFile(args, "thumbnail_path", false);
    }
    if (cmd == "send_video") {
      BoundedText(args, "caption", 0, kMaxCaption, false);
      if (fields["mimetype"] == "") fields["mimetype"] = "video/mp4";
      fields["gif"] = BoolArg(args, "gif");
    }
    return fields;
  }
  if (cmd == "send_audio") {
    const auto path = ReadableFile(args, "path");
    const bool voice = BoolArg(args, "voice");
    auto mimetype = StringArg(args, "mimetype", false);
    if (voice) {
      if (!mimetype.empty() && !VoiceMimetype(mimetype))
        throw ProtocolError{"bad_request",
                            "a voice note is Ogg/Opus (\"audio/ogg; codecs=opus\"), not " + mimetype};
      if (FileHead(path, 4) != "OggS") throw ProtocolError{"bad_request", "a voice note must be an Ogg file"};
      mimetype = kVoiceMimetype;
    } else if (mimetype.empty()) {
      mimetype = "audio/mpeg";  // the bridge's default for audio files
    }
    json fields = {
        {"kind", voice ? "voice" : "audio"}, {"path", path}, {"mimetype", mimetype}, {"voice", voice}};
    if (auto s = args.find("seconds"); s != args.end() && !s->is_null()) {
      if (!s->is_number_integer() || s->get<std::int64_t>() <= 0)
        throw ProtocolError{"bad_request", "seconds must be a positive whole number"};
      fields["seconds"] = *s;
    }
    return fields;
  }
  if (cmd == "send_sticker") {
    const auto path = ReadableFile(args, "path");
    // WhatsApp shows stickers of at most 512x512.
    constexpr int kMaxSide = 512;
    const auto size = WebpSize(FileHead(path, 30));
    if (!size) throw ProtocolError{"bad_request", "a sticker must be a WebP image"};
    if (size->first > kMaxSide || size->second > kMaxSide)
      throw ProtocolError{"bad_request", "a sticker is at most 512x512, not " + std::to_string(size->first) +
                                             "x" + std::to_string(size->second)};
    return {{"kind", "sticker"},
            {"path", path},
            {"mimetype", "image/webp"},
            {"animated", BoolArg(args, "animated")}};
  }
  if (cmd == "send_location") {
    return {{"kind", "location"},
            {"latitude", Coordinate(args, "latitude", 90)},
            {"longitude", Coordinate(args, "longitude", 180)},
            {"name", BoundedText(args, "name", 0, kMaxLocationText, false)},
            {"address", BoundedText(args, "address", 0, kMaxLocationText, false)}};
  }
  if (cmd == "send_contacts") return {{"kind", "contacts"}, {"contacts", ContactsArg(args)}};
  if (cmd == "send_reaction") {
    const auto target = TargetArg(args);
    const auto id = target["id"].get<std::string>();
    const auto participant = StringArg(target, "participant", false);
    if (!participant.empty()) CheckAddress(participant);
    const auto emoji = StringArg(args, "emoji");
    if (!emoji.empty() && !OneEmoji(emoji))
      throw ProtocolError{"bad_request", "emoji must be one emoji (\"\" removes the reaction)"};
    return {{"kind", "reaction"},
            {"target",
             {{"id", id},
              {"from_me", BoolArg(target, "from_me", sent_index_.count(id) > 0)},
              {"participant", participant}}},
            {"emoji", emoji}};
  }
  if (cmd == "send_poll") {
    auto fields = PollFields(args);
    fields["kind"] = "poll";
    return fields;
  }
  if (cmd == "edit_message") return EditFields(args, to);
  if (cmd == "revoke_message") return RevokeFields(args, to);
  throw ProtocolError{"unknown_command", "unknown command: " + cmd};
}

json Emulator::EditFields(const json& args, const std::string& to) {
  const auto id = TargetArg(args)["id"].get<std::string>();
  const auto text = StringArg(args, "text");
  if (text.empty()) throw ProtocolError{"bad_request", "an edit needs the new text"};
  auto sent = sent_index_.find(id);
  if (sent == sent_index_.end() || sent->second.kind != "text" || sent->second.revoked ||
      sent->second.chat != to)
    throw ProtocolError{"not_found", "no text message " + id + " sent by this account to " + to};
  if (Now() - sent->second.timestamp > kEditWindowS)
    throw ProtocolError{"too_old", "WhatsApp allows edits for 15 minutes after the send"};
  return {{"kind", "edit"}, {"target", {{"id", id}}}, {"text", text}};
}

json Emulator::RevokeFields(const json& args, const std::string& to) {
  const auto target = TargetArg(args);
  const auto id = target["id"].get<std::string>();
  if (BoolArg(target, "from_me", true)) {
    auto sent = sent_index_.find(id);
    if (sent == sent_index_.end() || Changes(sent->second.kind) || sent->second.revoked ||
        sent->second.chat != to)
      throw ProtocolError{"not_found", "no message " + id + " sent by this account to " + to};
    return {{"kind", "revoke"}, {"target", {{"id", id}, {"from_me", true}, {"participant", ""}}}};
  }
  // Another's message: only a group's admins may delete it for everyone.
  if (!to.ends_with("@g.us"))
    throw ProtocolError{"bad_request", "another's message can be deleted for everyone only in a group"};
  AdminGroup(to);
  auto participant = StringArg(target, "participant", false);
  auto seen = seen_.find(id);
  if (participant.empty() && seen != seen_.end()) participant = seen->second.sender;
  if (participant.empty())
    throw ProtocolError{"bad_request", "target.participant (the sender) is needed in groups"};
  CheckAddress(participant);
  if (seen != seen_.end() && Now() - seen->second.timestamp > kAdminRevokeWindowS)
    throw ProtocolError{"too_old", "WhatsApp's time limit for deleting this message has passed"};
  return {{"kind", "revoke"}, {"target", {{"id", id}, {"from_me", false}, {"participant", participant}}}};
}

json Emulator::Send(const std::string& cmd, const json& args) {
  const auto to = CurrentServer(StringArg(args, "to"));
  CrashIfScripted(crashes_, cmd, "before_send");
  RequireLinked(to);
  CheckFailure(cmd, to);
  if (to.ends_with("@g.us")) MemberGroup(to);
  json message = {{"cmd", cmd}, {"to", to}};
  message.update(KindFields(cmd, args, to));
  if (settings_.protocol >= 2) {
    if (auto quoted = QuotedArg(args, to); !quoted.is_null()) message["quoted"] = quoted;
  }
  message["mentions"] = AddressList(args, "mentions");
  const auto chosen = StringArg(args, "message_id", false);
  if (!chosen.empty() && !ValidMessageId(chosen))
    throw ProtocolError{"bad_request",
                        "\"message_id\" must be \"3EB0\" followed by 18 upper-case hexadecimal digits"};
  message["message_id"] = chosen.empty() ? NewMessageId() : chosen;
  message["timestamp"] = Now();
  // No server ack within the bridge's wait: the message left, the outcome is unknown.
  bool acked = true;
  if (ack_timeouts_ != 0) {
    acked = false;
    if (ack_timeouts_ > 0) --ack_timeouts_;
  }
  message["acked"] = acked;
  sent_.push_back(message);
  Journal(message);
  Remember(message);
  CrashIfScripted(crashes_, cmd, "after_send");
  return {{"message_id", message["message_id"]}, {"timestamp", message["timestamp"]}, {"acked", acked}};
}

json Emulator::ReadMessages(const json& args) {
  const auto chat = StringArg(args, "chat");
  RequireLinked(chat);
  CheckFailure("read_messages", chat);
  auto ids = args.find("message_ids");
  if (ids == args.end() || !ids->is_array() || ids->empty() || ids->size() > 100)
    throw ProtocolError{"bad_request", "message_ids must be a list of 1 to 100 message ids"};
  for (const auto& id : *ids) {
    if (!id.is_string() || !WhatsAppMessageId(id.get<std::string>()))
      throw ProtocolError{"bad_request", "message_ids holds something that is not a message id"};
  }
  // In a group the receipt names whose messages were read.
  const auto sender = StringArg(args, "sender", false);
  if (sender.empty() && chat.ends_with("@g.us"))
    throw ProtocolError{"bad_request", "sender (whose messages were read) is needed in groups"};
  if (!sender.empty()) CheckAddress(sender);
  return json::object();
}

json Emulator::ScriptSentMessage(const json& command) {
  const auto id = StringArg(command, "id");
  const auto to = StringArg(command, "to");
  if (!WhatsAppMessageId(id)) throw ProtocolError{"bad_request", "id is not a WhatsApp message id"};
  CheckAddress(to);
  const auto age = command.value("age_s", std::int64_t{0});
  json message = {{"cmd", "scripted"},
                  {"kind", command.value("kind", std::string("text"))},
                  {"to", to},
                  {"message_id", id},
                  {"timestamp", command.value("timestamp", Now() - age)}};
  if (command.contains("options")) message["options"] = command["options"];
  Remember(message);
  return json::object();
}

json Emulator::AdvanceClock(const json& command) {
  const auto advance = command.value("advance_s", std::int64_t{0});
  if (advance < 0) throw ProtocolError{"bad_request", "the clock only moves forward"};
  clock_offset_s_ += advance;
  return {{"now", Now()}};
}

}  // namespace zelvora::emulator
