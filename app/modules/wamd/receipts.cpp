// app/modules/wamd/receipts.cpp: delivery and read receipts onto the deliveries they name.
// A receipt names deliveries by WhatsApp message id, which the delivery loop stored in `token`. One UPDATE
// covers the whole receipt (ids beyond kMaxIdsPerReceipt are ignored: a receipt never carries that many).
// Times only move forward: a second "delivered" keeps the first time; "read" also fills delivered_at.
// Thread: the engine's event thread.
#include "helper/json_input.hpp"
#include "helper/timeutil.hpp"
#include "model/model.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"
#include "modules/wamd/delivery.hpp"
#include "modules/wamd/inbound.hpp"
#include "modules/wamd/observers.hpp"
#include "modules/wamd/wamd.hpp"
#include "modules/wamd/wawebhook/webhook.hpp"
#include "state/state.hpp"

namespace zelvora::wamd {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxIdsPerReceipt = 500;

std::string Placeholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

std::string ZonedTime(const orm::Row& row, std::string_view column) {
  const auto time = row.TimeOf(column);
  return time ? wawebhook::FormatMessageTime(*time) : std::string();
}

// The receipt's rows as outbox events, when the operator asked for them. A row whose receipt came before
// (a second "read") is posted again: receivers key on message_id and event.
void PostReceipts(const std::string& event, const std::string& in, const std::vector<orm::Value>& ids) {
  if (!appsetting::GetBool("webhook.enabled") || !appsetting::GetBool("webhook.send_receipt_hook")) return;
  // Only the token selects rows, the status is checked here: given "AND delivery_status = ?", SQLite (no
  // statistics) reads through the status index, i.e. through nearly every row of the table.
  auto rows = orm::Query(
      "SELECT id, sid, jid, message_type, content, details, token, is_group, delivered_at, read_at, "
      "delivery_status FROM " +
          orm::QuoteName(orm::TableName(model::kMessageDelivery)) + in,
      ids);
  if (!rows) {
    logger::Log("Receipt webhook not posted:", rows.error().text);
    return;
  }
  for (const auto& row : *rows) {
    if (row.TextOf("delivery_status") != "sent") continue;
    const auto delivery = Delivery::FromRow(row);
    std::string group_name;
    if (delivery.jid.ends_with("@g.us")) {
      if (auto name = GetGroupName(delivery.jid)) group_name = *name;
    }
    wawebhook::SendReceiptWebhook(PhoneNumber(), JID(), group_name, delivery,
                                  {event, ZonedTime(row, "delivered_at"), ZonedTime(row, "read_at")});
  }
}

// The receipt's rows to the status observer (the Cloud-shaped receiver), named by their WhatsApp ids.
void ObserveReceipt(const std::string& status, const std::string& in, const std::vector<orm::Value>& ids,
                    std::int64_t when, const std::string& error) {
  if (!StatusObserved()) return;
  auto rows = orm::Query(
      "SELECT token, jid FROM " + orm::QuoteName(orm::TableName(model::kMessageDelivery)) + in, ids);
  if (!rows) {
    logger::Log("Receipt not observed:", rows.error().text);
    return;
  }
  for (const auto& row : *rows) NotifyStatus({row.TextOf("token"), row.TextOf("jid"), status, when, error});
}

}  // namespace

std::int64_t HandleReceipt(const json& data) {
  const auto type = helper::TextMember(data, "type");
  const auto ids_json = data.is_object() ? data.value("message_ids", json::array()) : json::array();
  std::vector<orm::Value> ids;
  if (ids_json.is_array()) {
    for (const auto& id : ids_json) {
      if (id.is_string() && !id.get<std::string>().empty() && ids.size() < kMaxIdsPerReceipt)
        ids.push_back(orm::Text(id));
    }
  }
  if (ids.empty()) return 0;
  const auto table = orm::QuoteName(orm::TableName(model::kMessageDelivery));
  const auto stamp = data.is_object() ? data.value("timestamp", json()) : json();
  const orm::Value when = stamp.is_number_integer() && stamp.get<std::int64_t>() > 0
                              ? orm::Value{orm::Time(std::chrono::seconds(stamp.get<std::int64_t>()))}
                              : orm::Value{orm::Now()};
  const auto in = " WHERE token IN (" + Placeholders(ids.size()) + ")";
  std::string sql;
  std::vector<orm::Value> params;
  if (type == "delivered") {
    sql = "UPDATE " + table + " SET delivered_at = ?" + in + " AND delivered_at IS NULL";
    params = {when};
  } else if (type == "read" || type == "played") {
    sql = "UPDATE " + table + " SET read_at = ?, read_status = 1, delivered_at = COALESCE(delivered_at, ?)" +
          in + " AND read_at IS NULL";
    params = {when, when};
  } else if (type == "error") {
    sql = "UPDATE " + table + " SET delivery_status = ?" + in;
    params = {orm::Text("error")};
  } else {
    return 0;
  }
  params.insert(params.end(), ids.begin(), ids.end());
  auto changed = orm::Exec(sql, params);
  if (!changed) {
    logger::Log("Receipt not stored:", changed.error().text);
    return 0;
  }
  if (type == "error" && *changed > 0) {
    // WhatsApp's refusal code goes to the rows' error list, where the dashboard shows why a message failed.
    const auto code = data.contains("code") ? data["code"].dump() : std::string("unknown");
    auto rows = orm::Query("SELECT id FROM " + table + in, ids);
    if (rows) {
      std::vector<orm::Values> errors;
      for (const auto& row : *rows) {
        errors.push_back({{"message_id", orm::Int(row.IntOf("id"))},
                          {"error_type", orm::Text("delivery")},
                          {"content", orm::Text("WhatsApp refused the message: " + code)}});
      }
      (void)orm::InsertBatch(model::kMessageError, errors);
    }
  }
  if (*changed > 0 && type != "error") PostReceipts(type == "delivered" ? "delivered" : "read", in, ids);
  if (*changed > 0) {
    const auto seconds = stamp.is_number_integer() && stamp.get<std::int64_t>() > 0
                             ? stamp.get<std::int64_t>()
                             : helper::UnixTimestamp();
    const auto code = data.contains("code") ? data["code"].dump() : std::string("unknown");
    ObserveReceipt(type == "error"       ? "failed"
                   : type == "delivered" ? "delivered"
                                         : "read",
                   in, ids, seconds, type == "error" ? "WhatsApp refused the message: " + code : "");
  }
  if (*changed > 0) state::RequestHomeRefresh();
  return *changed;
}

}  // namespace zelvora::wamd
