// app/modules/wamd/delivery_claim.cpp: message ids of rows, claiming a row before its send, and writes that
// hold only while a row is still in the state its writer last saw.
// Why: the dashboard may withdraw a row ("deleted") while it sits in the loop's batch, and a crash may come
// between WhatsApp accepting a message and our UPDATE. Every write after the read is therefore conditional,
// and the attempt is stored before the send.
// Thread: any (the writes are single statements).
#include <algorithm>
#include <cctype>

#include "helper/wa_message_id.hpp"
#include "model/model.hpp"
#include "modules/logger/console.hpp"
#include "modules/wamd/delivery.hpp"

namespace zelvora::wamd {
namespace {

std::string DeliveryTable() {
  return orm::QuoteName(orm::TableName(model::kMessageDelivery));
}

}  // namespace

std::string DeliveryMessageId(const Delivery& row) {
  return helper::DeliveryMessageIdOf(row.sid.empty() ? "delivery-" + std::to_string(row.id) : row.sid);
}

helper::Result<bool> UpdateDeliveryIf(std::uint64_t id, std::string_view expected_status,
                                      const orm::Values& set) {
  if (set.empty()) return false;
  std::string sql = "UPDATE " + DeliveryTable() + " SET ";
  std::vector<orm::Value> params;
  for (const auto& [column, value] : set) {
    if (!params.empty()) sql += ", ";
    sql += orm::QuoteName(column) + " = ?";
    params.push_back(value);
  }
  // Every write is a save: updated_at says when the row last changed, and "sent today" counts by it.
  sql += ", updated_at = ?";
  params.push_back(orm::Value{orm::Now()});
  sql += " WHERE id = ? AND delivery_status = ?";
  params.push_back(orm::Int(static_cast<std::int64_t>(id)));
  params.push_back(orm::Text(std::string(expected_status)));
  auto changed = orm::Exec(sql, params);
  if (!changed) return changed.error();
  return *changed > 0;
}

std::optional<Delivery> RereadPending(std::uint64_t id) {
  auto row = orm::FindById(model::kMessageDelivery, id);
  if (!row || !row->has_value()) return std::nullopt;
  auto fresh = Delivery::FromRow(**row);
  if (fresh.delivery_status != "pending") return std::nullopt;
  return fresh;
}

bool ClaimAttempt(Delivery& row) {
  auto claimed = UpdateDeliveryIf(row.id, "pending",
                                  {{"attempt", orm::Int(row.attempt + 1)}, {"in_flight", orm::Int(1)}});
  if (!claimed || !*claimed) return false;
  ++row.attempt;
  return true;
}

void ReturnAttempt(Delivery& row) {
  if (row.attempt == 0) return;
  auto returned = UpdateDeliveryIf(row.id, "pending", {{"attempt", orm::Int(row.attempt - 1)}});
  if (returned && *returned) --row.attempt;
}

void EndFlight(const Delivery& row) {
  auto ended = orm::Exec("UPDATE " + DeliveryTable() + " SET in_flight = 0 WHERE id = ?",
                         {orm::Int(static_cast<std::int64_t>(row.id))});
  // Left in flight, the row counts as interrupted at the next start: sent again with its id, never lost.
  if (!ended) logger::Log("Delivery", row.id, "stays marked in flight:", ended.error().text);
}

void RecoverInterruptedSends() {
  auto rows = orm::FindWhere(model::kMessageDelivery, {{"in_flight", orm::Int(1)}});
  if (!rows) {
    logger::Log("Interrupted sends not looked up:", rows.error().text);
    return;
  }
  for (const auto& stored : *rows) {
    auto row = Delivery::FromRow(stored);
    if (row.delivery_status != "pending") {
      // Settled after all (the crash came between the outcome and this mark): nothing was interrupted.
      EndFlight(row);
      continue;
    }
    const auto interruptions = stored.IntOf("interruptions") + 1;
    row.attempt = std::max<std::int64_t>(row.attempt - 1, 0);
    orm::Values set{{"in_flight", orm::Int(0)},
                    {"interruptions", orm::Int(interruptions)},
                    {"attempt", orm::Int(row.attempt)}};
    const bool set_aside = interruptions > kMaxInterruptedResends;
    if (set_aside) {
      row.payload = AddErrorToPayload(std::string(kInterruptedText), row);
      set.push_back({"delivery_status", orm::Text("error")});
      set.push_back({"payload", orm::Text(row.payload)});
    }
    auto updated = UpdateDeliveryIf(row.id, "pending", set);
    if (!updated || !*updated) continue;  // withdrawn meanwhile, or the database refused: looked at next pass
    if (!set_aside) {
      logger::Log(fmt::format(
          "Delivery {}: a restart interrupted its send ({} of at most {}); it goes out again as {}", row.id,
          interruptions, kMaxInterruptedResends, DeliveryMessageId(row)));
      continue;
    }
    logger::Log("Delivery", row.id, "set aside:", kInterruptedText);
    (void)AddMessageError("delivery", std::string(kInterruptedText), "text", ErrorRecord::kUpdateSameType,
                          row);
  }
}

helper::Status SaveDelivery(const Delivery& row) {
  auto updated = UpdateDeliveryIf(row.id, "pending",
                                  {{"delivery_status", orm::Text(row.delivery_status)},
                                   {"token", orm::Text(row.token)},
                                   {"attempt", orm::Int(row.attempt)},
                                   {"payload", orm::Text(row.payload)},
                                   {"contact_id", orm::Int(static_cast<std::int64_t>(row.contact_id))}});
  if (!updated) {
    logger::Log("Save delivery failed:", updated.error().text);
    return updated.error();
  }
  if (!*updated) logger::Log("Delivery", row.id, "is no longer pending; left as it is");
  return {};
}

}  // namespace zelvora::wamd
