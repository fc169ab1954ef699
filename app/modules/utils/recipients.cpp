// app/modules/utils/recipients.cpp: see recipients.hpp.
#include "modules/utils/recipients.hpp"

#include "helper/phone.hpp"
#include "model/model.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::utils {
namespace {
constexpr std::size_t kPreviewCharacters = 128;
}

std::string PreviewOf(std::string_view message) {
  // A text never has more characters than bytes, so up to 128 bytes no counting is needed.
  if (message.size() <= kPreviewCharacters) return std::string(message);
  std::size_t characters = 0, end = 0;
  while (end < message.size() && characters < kPreviewCharacters) {
    ++end;
    // Takes in the rest of a multi-byte character, so the cut never falls inside one. Of 200
    // two-byte letters (400 bytes) the first 256 bytes are kept; 100 of them (200 bytes) stay
    // whole.
    while (end < message.size() && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80)
      ++end;  // continuation
    ++characters;
  }
  // Fewer than 128 characters in all: keep the whole message.
  if (characters < kPreviewCharacters) return std::string(message);
  return std::string(message.substr(0, end));
}

namespace {
// Both the single registration and the bulk values are built here, so the two ways of writing a
// recipient cannot drift apart.
RecipientRecord NewRecord(std::string_view jid, std::string_view message) {
  RecipientRecord record;
  record.jid = std::string(jid);
  record.phone = helper::GetPhoneFromWID(jid);
  if (record.phone.empty()) {
    record.phone = record.jid;
    for (auto at = record.phone.find("@g.us"); at != std::string::npos; at = record.phone.find("@g.us"))
      record.phone.erase(at, 5);
  }
  record.recipient_type = model::FindType(jid);
  record.preview = PreviewOf(message);
  return record;
}

// The zero counters matter only for a new row. For an existing jid the upsert updates just the
// columns of RegistrationUpdatedColumns, so adding the counters there would reset them at each
// registration.
orm::Values RecordValues(const RecipientRecord& record) {
  return {{"jid", orm::Text(record.jid)},
          {"phone", orm::Text(record.phone)},
          {"recipient_type", orm::Text(record.recipient_type)},
          {"preview", orm::Text(record.preview)},
          {"total_delivered", orm::Int(0)},
          {"total_error", orm::Int(0)}};
}
}  // namespace

orm::Values RegistrationValues(std::string_view jid, std::string_view message) {
  return RecordValues(NewRecord(jid, message));
}

// Built once, on first use, and kept until the program ends, so callers may hold on to the
// reference.
const std::vector<std::string_view>& RegistrationUpdatedColumns() {
  static const std::vector<std::string_view> kColumns = {"phone", "recipient_type", "preview"};
  return kColumns;
}

void RegisterNewRecipient(std::string_view jid, std::string_view message, RecipientRecord& record) {
  // Filled before the database is touched, so the caller has jid, phone, type and preview even
  // when storing fails.
  record = NewRecord(jid, message);
  auto stored = orm::Upsert(model::kRecipient, RecordValues(record), "jid", RegistrationUpdatedColumns());
  if (!stored) return logger::Verbose("Recipient registration failed:", stored.error().text);
  // The id is read back by jid in a second query, which finds the row whether it was just inserted
  // or already there. If this query fails, id stays 0 although the row is stored.
  auto row = orm::FindFirst(model::kRecipient, {{"jid", orm::Text(record.jid)}});
  if (row && *row) record.id = static_cast<std::uint64_t>((*row)->IntOf("id"));
}

}  // namespace zelvora::utils
