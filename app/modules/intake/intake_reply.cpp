// app/modules/intake/intake_reply.cpp
#include "modules/intake/intake_reply.hpp"

#include <nlohmann/json.hpp>

namespace zelvora::intake {
namespace {

using ordered_json = nlohmann::ordered_json;

// Builds the reply texts from ordered JSON, where members are written in the order they are
// assigned. Reordering assignments in these functions therefore changes the text clients receive.
ordered_json EntriesJson(const std::vector<IntakeEntry>& entries) {
  ordered_json array = ordered_json::array();
  for (const auto& entry : entries) {
    array.push_back(ordered_json{{"id", entry.id}, {"phone", entry.phone}, {"message", entry.message}});
  }
  return array;
}

// Client text may hold invalid UTF-8; replacing it keeps the reply writable instead of throwing.
std::string Dump(const ordered_json& value, int indent = -1, char indent_char = ' ') {
  return value.dump(indent, indent_char, false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string IntakeReplyJson(const IntakeResult& result, WanotifStatus wanotif) {
  ordered_json reply;
  reply["code"] = 200;
  if (!result.queued.empty()) reply["data"] = EntriesJson(result.queued);
  if (!result.refused.empty()) reply["error"] = EntriesJson(result.refused);
  reply["message"] = result.message;
  // Refused recipients alone do not add this member; at least one entry must have been queued.
  if (wanotif == WanotifStatus::kWhenQueued && !result.queued.empty())
    reply["wanotif"] = {{"status", "sent"}};
  return Dump(reply);
}

std::string FormInvalidReplyJson(const FieldErrors& errors) {
  ordered_json reply;
  reply["code"] = 400;
  reply["message"] = "Invalid request data";
  // Set before the loop so that an empty error list still gives "error":{} instead of leaving the
  // member null or absent.
  reply["error"] = ordered_json::object();
  for (const auto& [field, text] : errors) reply["error"][field] = text;
  return Dump(reply, 1, '\t');
}

std::string ValidationFailedReplyJson(const FieldErrors& errors) {
  ordered_json fields = ordered_json::object();
  for (const auto& [field, text] : errors) fields[field] = text;
  ordered_json reply;
  reply["code"] = 400;
  // The fields are dumped to text first, so "error" is a string holding JSON, with its quotes
  // escaped: {"phone":"x"} is sent as "{\"phone\":\"x\"}". FormInvalidReplyJson nests a real
  // object instead.
  reply["error"] = Dump(fields);
  reply["message"] = "Validation failed";
  return Dump(reply);
}

std::string QueueFailedReplyJson() {
  return EnvelopeJson(kQueueFailedStatus, "Queue message failed");
}

std::string EnvelopeJson(int code, std::string_view message) {
  ordered_json reply;
  reply["code"] = code;
  reply["message"] = message;
  return Dump(reply);
}

std::string CutToChars(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a character.
    const bool starts_char = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    // Cuts at the start of the first character beyond the limit. With "aéb" and a limit of 2,
    // characters start at bytes 0, 1 and 3; at byte 3 the count is already 2, so the first 3 bytes
    // are returned. Text of exactly the limit never gets here and is returned whole.
    if (starts_char && chars++ == max_chars) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

}  // namespace zelvora::intake
