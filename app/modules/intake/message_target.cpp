// app/modules/intake/message_target.cpp
#include "modules/intake/message_target.hpp"

#include <algorithm>
#include <vector>

#include "helper/json_input.hpp"
#include "model/model.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::intake {
namespace {

using nlohmann::json;

helper::Error Refusal(std::string_view field, std::string_view why) {
  return helper::MakeError("invalid_message", std::string(field) + ": " + std::string(why));
}

bool NeedsSameChat(TargetUse use) {
  return use != TargetUse::kReply;
}

// Our newest row sent with, or named by, this id.
helper::Result<std::optional<orm::Row>> OurRow(std::string_view message_id) {
  auto rows = orm::Query("SELECT id, jid, message_type, content, delivery_status FROM " +
                             orm::QuoteName(orm::TableName(model::kMessageDelivery)) +
                             " WHERE token = ? OR sid = ? ORDER BY id DESC LIMIT 1",
                         {orm::Text(std::string(message_id)), orm::Text(std::string(message_id))});
  if (!rows) return rows.error();
  if (rows->empty()) return std::optional<orm::Row>();
  return std::optional<orm::Row>(std::move(rows->front()));
}

helper::Result<std::optional<orm::Row>> ReceivedRow(std::string_view message_id) {
  auto rows = orm::Query("SELECT jid, is_group, content, payload FROM " +
                             orm::QuoteName(orm::TableName(model::kInbox)) +
                             " WHERE sid = ? ORDER BY id DESC LIMIT 1",
                         {orm::Text(std::string(message_id))});
  if (!rows) return rows.error();
  if (rows->empty()) return std::optional<orm::Row>();
  return std::optional<orm::Row>(std::move(rows->front()));
}

helper::Result<json> FromOurRow(const orm::Row& row, std::string_view chat, TargetUse use,
                                std::string_view field) {
  const std::string status = row.TextOf("delivery_status");
  if (status == "error" || status == "deleted") return Refusal(field, "that message of ours was never sent");
  const std::string jid = row.TextOf("jid");
  if (NeedsSameChat(use) && jid != chat) return Refusal(field, "that message belongs to another chat");
  if (use == TargetUse::kEdit && row.TextOf("message_type") != "text")
    return Refusal(field, "only a text message can be edited");
  return json{{"row_id", row.IntOf("id")}, {"chat", jid}, {"from_me", true}, {"text", row.TextOf("content")}};
}

helper::Result<json> FromReceived(const orm::Row& row, std::string_view message_id, std::string_view chat,
                                  TargetUse use, std::string_view field) {
  if (use == TargetUse::kEdit) return Refusal(field, "only a message this account sent can be edited");
  const std::string jid = row.TextOf("jid");
  if (NeedsSameChat(use) && jid != chat) return Refusal(field, "that message belongs to another chat");
  // The received message's key, as WhatsApp gave it: whether it was ours (sent from the phone) and, in a
  // group, who wrote it.
  const json raw = helper::ParseJsonInput(row.TextOf("payload"));
  const json key = raw.is_object() ? raw.value("key", json::object()) : json::object();
  json target{{"id", std::string(message_id)},
              {"chat", jid},
              {"from_me", key.is_object() && helper::BoolMember(key, "fromMe")},
              {"text", row.TextOf("content")}};
  if (use == TargetUse::kRevoke && !target["from_me"].get<bool>() && row.IntOf("is_group") != 1)
    return Refusal(field, "another's message can be deleted for everyone only in a group");
  if (row.IntOf("is_group") == 1) {
    const std::string participant = key.is_object() ? helper::TextMember(key, "participant") : "";
    if (participant.empty()) return Refusal(field, "the sender of that group message is not known");
    target["participant"] = participant;
  }
  return target;
}

}  // namespace

helper::Result<json> ResolveTarget(std::string_view message_id, std::string_view chat, TargetUse use,
                                   std::string_view field) {
  // The database's own text names tables and columns: it stays in the log.
  const auto lookup_failed = [](const helper::Error& error) {
    logger::Log("Message lookup failed:", error.text);
    return helper::MakeError("db", "the message could not be looked up");
  };
  auto ours = OurRow(message_id);
  if (!ours) return lookup_failed(ours.error());
  if (*ours) return FromOurRow(**ours, chat, use, field);
  auto received = ReceivedRow(message_id);
  if (!received) return lookup_failed(received.error());
  if (*received) return FromReceived(**received, message_id, chat, use, field);
  return Refusal(field, use == TargetUse::kEdit ? "no message of ours has this id"
                                                : "no message sent or received has this id");
}

helper::Result<SendOrder> OrderAfterTargets(const json& details) {
  SendOrder order;
  std::vector<std::int64_t> rows;
  if (details.contains("target")) rows.push_back(helper::IntMember(details["target"], "row_id"));
  if (details.contains("context") && details["context"].is_object() && details["context"].contains("target"))
    rows.push_back(helper::IntMember(details["context"]["target"], "row_id"));
  for (const auto row_id : rows) {
    if (row_id <= 0) continue;
    auto found = orm::Query("SELECT priority, send_after_unix FROM " +
                                orm::QuoteName(orm::TableName(model::kMessageDelivery)) + " WHERE id = ?",
                            {orm::Int(row_id)});
    if (!found) {
      logger::Log("Message lookup failed:", found.error().text);
      return helper::MakeError("db", "the message could not be looked up");
    }
    if (found->empty()) continue;
    order.min_priority = std::max(order.min_priority, found->front().IntOf("priority"));
    order.min_send_after_unix = std::max(order.min_send_after_unix, found->front().IntOf("send_after_unix"));
  }
  return order;
}

}  // namespace zelvora::intake
