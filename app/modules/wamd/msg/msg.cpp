// app/modules/wamd/msg/msg.cpp: the pending query and the error records of delivery.
// Thread: engine.
#include <algorithm>

#include "helper/phone.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/telegram.hpp"
#include "modules/wamd/delivery.hpp"
#include "modules/wamd/engine_internal.hpp"
#include "modules/wamd/wamd.hpp"

namespace zelvora::wamd::msg {
namespace {

// Rows per cycle: a batch is read once, so new rows (and a pause) are seen within ten sends.
constexpr int kBatchSize = 10;
// A recipient with fewer digits cannot be a phone number or a group identifier.
constexpr std::size_t kMinRecipientDigits = 8;

// Only the first match is replaced, and text without a match comes back unchanged: "a-b-c" with
// "-" replaced by "" gives "ab-c".
std::string Replace(std::string text, std::string_view what, std::string_view with) {
  const auto at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

}  // namespace

// This only reads: no row is claimed here, so a second call can return the same rows as long as
// they stay pending. An empty result means that nothing is due or that the query failed.
std::vector<Delivery> queryPendingMessage() {
  std::string condition = "delivery_status = ? ";
  std::vector<orm::Value> params = {orm::Text("pending")};
  if (!appconfig::GetBool("app.disable_timestamp")) {
    logger::WriteStdout("");
    // The comparison is strict: with the clock at 1000, a plus correction of 30 and a minus
    // correction of 10, rows below 1020 are due and a row at exactly 1020 waits. Its "?" comes
    // second, so the time must be pushed after the status.
    condition = "delivery_status = ? AND send_after_unix < ? ";
    const auto now = detail::NowUnix() + appsetting::GetInt("whatsapp.time_correction_plus") -
                     appsetting::GetInt("whatsapp.time_correction_minus");
    params.push_back(orm::Int(now));
  }
  // The condition ends in a space, which keeps it apart from ORDER BY. Lower priority numbers go
  // first, and equal ones go in id order.
  const auto sql = "SELECT * FROM " + orm::QuoteName(orm::TableName(model::kMessageDelivery)) + " WHERE " +
                   condition + "ORDER BY priority ASC, id ASC LIMIT " + std::to_string(kBatchSize);
  auto rows = orm::Query(sql, params);
  if (!rows) {
    logger::Log("Get pending messages failed:", rows.error().text);
    return {};
  }
  std::vector<Delivery> out;
  for (const auto& row : *rows) out.push_back(Delivery::FromRow(row));
  return out;
}

std::vector<Delivery> GetMessagesToSend() {
  std::vector<Delivery> kept;
  for (auto& row : queryPendingMessage()) {
    const auto digits = helper::GetNumberFromString(row.jid);
    if (digits.size() < kMinRecipientDigits) {
      logger::Log("Delivery error: invalid recipient:", row.jid);
      // The new status takes the row out of the next query; left pending, it would fill a slot of
      // the batch again in later cycles.
      row.delivery_status = "error";
      (void)SaveDelivery(row);
      (void)msg::AddMessageError("delivery", "Invalid recipient / phone number: " + digits, "text",
                                 ErrorRecord::kForceNew, row);
      continue;
    }
    kept.push_back(std::move(row));
  }
  return kept;
}

// The result is the id of the record written, whether updated or inserted. The operator notice is
// requested first and on every call, so it does not depend on the database write.
helper::Result<std::uint64_t> AddMessageError(const std::string& error_type, const std::string& content,
                                              const std::string& format, ErrorRecord mode,
                                              const Delivery& row) {
  logger::Log("Add message error:", error_type, content, format);
  SendOperatorNotice(utils::DeliveryErrorNoticeText({.app_name = appsetting::GetString("app.name"),
                                                     .error_type = error_type,
                                                     .error_message = content,
                                                     .phone = Replace(row.jid, helper::kIndividualServer, ""),
                                                     .content = row.content,
                                                     .id = row.sid}));
  if (mode == ErrorRecord::kUpdateSameType) {
    auto existing = orm::FindFirst(
        model::kMessageError,
        {{"message_id", orm::Int(static_cast<std::int64_t>(row.id))}, {"error_type", orm::Text(error_type)}});
    // A failed lookup ends here, since inserting blindly could create a second record of the same
    // type. A lookup that finds nothing falls through to the insert below.
    if (!existing) return existing.error();
    if (existing->has_value()) {
      const auto id = static_cast<std::uint64_t>((*existing)->IntOf("id"));
      auto updated = orm::UpdateById(model::kMessageError, id,
                                     {{"content", orm::Text(content)}, {"format", orm::Text(format)}});
      if (!updated) return updated.error();
      return id;
    }
  }
  return orm::Insert(model::kMessageError, {{"message_id", orm::Int(static_cast<std::int64_t>(row.id))},
                                            {"error_type", orm::Text(error_type)},
                                            {"content", orm::Text(content)},
                                            {"format", orm::Text(format)}});
}

}  // namespace zelvora::wamd::msg
