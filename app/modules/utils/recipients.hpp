// app/modules/utils/recipients.hpp: the one rule by which a Recipient row comes into being or is refreshed.
// Every destination the message intake accepts is registered here. Registration only ever writes jid,
// phone, recipient_type, preview and updated_at of an existing row (one upsert keyed on the unique jid,
// so two registrations of one JID at once leave one row); counters, name, photo, flagged, on_whatsapp,
// payload and created_at keep their stored values.
// Thread: any.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modules/orm/orm.hpp"

namespace zelvora::utils {

struct RecipientRecord {
  std::uint64_t id = 0;  // 0 when the database did not report one
  std::string jid;
  std::string phone;
  std::string recipient_type;  // "group" or "individual"
  std::string preview;         // at most 128 characters of the last message
  std::int64_t total_delivered = 0;
  std::int64_t total_error = 0;
};

// The registration's row (jid, phone, recipient_type, preview, zero counters) and the columns a
// registration of an existing jid updates; for writers that register many recipients in one statement.
orm::Values RegistrationValues(std::string_view jid, std::string_view message);
const std::vector<std::string_view>& RegistrationUpdatedColumns();

// Never fails from the caller's view: a database error is logged and the record keeps id 0.
void RegisterNewRecipient(std::string_view jid, std::string_view message, RecipientRecord& record);

// The first 128 characters (code points) of message when it is longer than 128 bytes; else message.
std::string PreviewOf(std::string_view message);

}  // namespace zelvora::utils
