// app/modules/wamd/send_common.cpp: what the senders share about a row's details: the kinds that need
// protocol version 2, the messages a row refers to, and the failure rule.
// Thread: engine.
#include <array>

#include "helper/json_input.hpp"
#include "model/model.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"
#include "modules/wamd/send_common.hpp"

namespace zelvora::wamd::detail {
namespace {

using nlohmann::json;

bool IsPartsKind(std::string_view type) {
  return type == "text" || type == "image" || type == "document";
}

// Our row's WhatsApp id once it went out.
TargetState ReadOurRow(std::int64_t row_id, Target& target) {
  auto rows = orm::Query("SELECT token, delivery_status FROM " +
                             orm::QuoteName(orm::TableName(model::kMessageDelivery)) + " WHERE id = ?",
                         {orm::Int(row_id)});
  if (!rows) {
    // Read again at the next cycle: a database hiccup must not fail the row.
    logger::Log("Reading the message referred to failed:", rows.error().text);
    return TargetState::kWaiting;
  }
  if (rows->empty()) return TargetState::kGone;
  const auto& row = rows->front();
  const std::string status = row.TextOf("delivery_status");
  if (status == "pending") return TargetState::kWaiting;
  if (status != "sent" || row.TextOf("token").empty()) return TargetState::kGone;
  target.id = row.TextOf("token");
  return TargetState::kReady;
}

}  // namespace

json DetailsOf(const Delivery& row) {
  if (row.details.empty()) return json::object();
  json details = helper::ParseJsonInput(row.details);
  return details.is_object() ? details : json::object();
}

bool NeedsProtocol2(const Delivery& row, std::string& what) {
  if (!IsPartsKind(row.message_type)) {
    what = row.message_type;
    return true;
  }
  if (DetailsOf(row).contains("context")) {
    what = "reply";
    return true;
  }
  return false;
}

TargetState ReadTarget(const json& stored, Target& target) {
  if (!stored.is_object()) return TargetState::kNone;
  target.chat = helper::TextMember(stored, "chat");
  target.from_me = helper::BoolMember(stored, "from_me", true);
  target.participant = helper::TextMember(stored, "participant");
  target.text = helper::TextMember(stored, "text");
  if (const auto row_id = helper::IntMember(stored, "row_id"); row_id > 0) return ReadOurRow(row_id, target);
  target.id = helper::TextMember(stored, "id");
  return target.id.empty() ? TargetState::kGone : TargetState::kReady;
}

TargetState TargetsOf(const Delivery& row) {
  const json details = DetailsOf(row);
  TargetState state = TargetState::kNone;
  for (const json* stored :
       {details.contains("target") ? &details["target"] : nullptr,
        details.contains("context") && details["context"].is_object() && details["context"].contains("target")
            ? &details["context"]["target"]
            : nullptr}) {
    if (!stored) continue;
    Target ignored;
    const TargetState one = ReadTarget(*stored, ignored);
    if (one == TargetState::kGone || one == TargetState::kWaiting) return one;
    if (one == TargetState::kReady) state = one;
  }
  return state;
}

json TargetArgs(const Target& target) {
  json args = {{"id", target.id}, {"from_me", target.from_me}};
  if (!target.participant.empty()) args["participant"] = target.participant;
  return args;
}

bool IsPermanentFailure(const helper::Error& error, const Delivery& row) {
  if (IsRefusal(error)) return true;
  std::string ignored;
  if (!NeedsProtocol2(row, ignored)) return false;
  static constexpr std::array<std::string_view, 6> kFinal = {"bad_request", "not_found",    "too_old",
                                                             "not_admin",   "not_in_group", "invalid_jid"};
  for (const auto code : kFinal) {
    if (error.code == code) return true;
  }
  return false;
}

void RecordSendFailure(Delivery& row, const helper::Error& error) {
  if (row.attempt > kMaxAttempts || IsPermanentFailure(error, row)) {
    (void)AddMessageError("delivery", "Error sending message: " + error.text, "text",
                          ErrorRecord::kUpdateSameType, row);
    row.delivery_status = "error";
  }
  (void)SaveDelivery(row);
}

}  // namespace zelvora::wamd::detail
