// app/modules/wamd/send_text.cpp: the text sender: number check, contacts, short codes, mentions, typing.
// Thread: engine.
#include "helper/json_input.hpp"
#include "helper/phone.hpp"
#include "helper/shortcode.hpp"
#include "model/model.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/applog.hpp"
#include "modules/logger/console.hpp"
#include "modules/wamd/delivery.hpp"
#include "modules/wamd/engine_internal.hpp"
#include "modules/wamd/send_common.hpp"
#include "modules/wamd/wamd.hpp"

namespace zelvora::wamd {
namespace {

using nlohmann::json;

// The row's text with its short codes filled, when the intake asked for it ("has_var").
std::string RenderedContent(const Delivery& row) {
  auto rows = orm::FindWhere(model::kMetadata, {{"meta_type", orm::Text("delivery")},
                                                {"rel_id", orm::Int(static_cast<std::int64_t>(row.id))}});
  // From here on each failure falls back to the stored text with its short codes unfilled, so bad
  // metadata does not stop the send.
  if (!rows) return row.content;
  std::map<std::string, std::string> meta;
  for (const auto& r : *rows) meta[r.TextOf("meta_key")] = r.TextOf("value");
  // The [] lookup yields an empty string for a missing key, so a row without "has_var" counts as
  // not asking for short codes.
  if (meta["has_var"] != "true" || !meta.count("variables")) return row.content;
  auto variables = helper::JsonStringToMapString(meta["variables"]);
  if (!variables) return row.content;
  auto rendered = helper::RenderShortCode(row.content, *variables);
  return rendered ? *rendered : row.content;
}

helper::Result<SendResponse> SendText(Delivery& row) {
  const auto text = RenderedContent(row);
  auto to = detail::ParseOrReject(row);
  if (!to) return to.error();
  SendPresenceData(*to, row.content.size());
  json mentions = json::array();
  if (row.jid.find("@g.us") != std::string::npos) {
    for (const auto& m : GetMentions(text)) mentions.push_back(m);
  }
  auto sent =
      detail::CallSend("send_text", {{"to", to->String()}, {"text", text}, {"mentions", mentions}}, row);
  if (sent || detail::IsOffline(sent.error())) return sent;
  logger::Log("Can't send text message", sent.error().text);
  detail::RecordSendFailure(row, sent.error());
  return sent.error();
}

// The value decides what doSendText does: kNotRegistered rejects the row, kNoAnswer skips the
// send, and the others send. Only kRegistered also stores a new contact.
enum class NumberCheck {
  kNotApplicable,
  kKnownContact,
  kCheckFailed,
  kRegistered,
  kNotRegistered,
  kNoAnswer
};

NumberCheck CheckNumber(const Delivery& row, std::string& number) {
  if (!appsetting::GetBool("whatsapp.validate_jid") || row.jid.find("@g.us") != std::string::npos ||
      row.jid.find("newsletter") != std::string::npos) {
    return NumberCheck::kNotApplicable;
  }
  auto contact = orm::FindFirst(model::kContact, {{"jid", orm::Text(row.jid)}});
  if (contact && contact->has_value()) return NumberCheck::kKnownContact;
  number = GetInternationlPhoneNumber(row.jid);
  logger::Log("Check phone number:", number);
  auto client = Wa();
  if (!client) return NumberCheck::kCheckFailed;
  auto answer = client->Call("is_on_whatsapp", {{"numbers", json::array({number})}});
  if (!answer) {
    logger::Log("Failed to check if user is on WhatsApp:", answer.error().text);
    return NumberCheck::kCheckFailed;
  }
  const auto results = answer->is_object() ? answer->value("results", json::array()) : json::array();
  if (!results.is_array() || results.empty()) return NumberCheck::kNoAnswer;
  return helper::BoolMember(results[0], "registered") ? NumberCheck::kRegistered
                                                      : NumberCheck::kNotRegistered;
}

}  // namespace

helper::Result<SendResponse> doSendText(Delivery row) {
  const helper::Error fallback{"send", "error sending message to " + row.jid};
  std::string number;
  const auto check = CheckNumber(row, number);
  helper::Result<SendResponse> outcome = fallback;
  if (check == NumberCheck::kNotRegistered) {
    const auto text = "phone number " + number + " not registered on whatsapp";
    RecipientNotInWa(row.jid);
    logger::Log("Error sending message: Not registered on whatsapp");
    row.delivery_status = "error";
    row.payload = AddErrorToPayload("Number not registered on WhatsApp", row);
    (void)SaveDelivery(row);
    (void)AddMessageError("phone_number", text, "text", ErrorRecord::kForceNew, row);
    return helper::MakeError("not_registered", text);
  }
  if (check == NumberCheck::kRegistered) {
    outcome = SendText(row);
    if (!outcome && detail::IsOffline(outcome.error())) return outcome;
    auto contact = orm::Insert(model::kContact, {{"jid", orm::Text(row.jid)},
                                                 {"phone", orm::Text(helper::GetNumberFromString(number))},
                                                 {"contact_type", orm::Text("individual")},
                                                 {"contact_status", orm::Text("active")}});
    if (contact) row.contact_id = *contact;
  } else if (check != NumberCheck::kNoAnswer) {
    outcome = SendText(row);
    if (!outcome && detail::IsOffline(outcome.error())) return outcome;
    if (!outcome && check == NumberCheck::kNotApplicable) {
      (void)AddMessageError("delivery", outcome.error().text, "text", ErrorRecord::kForceNew, row);
      if (outcome.error().text.find(kNotInGroupText) != std::string::npos) {
        row.delivery_status = "error";
        (void)SaveDelivery(row);
        return outcome;
      }
    }
  }
  if (!outcome) {
    logger::Error("Can't send message: " + outcome.error().text, "sendermd", "modules/wamd/send_text:E1");
    if (row.attempt > kMaxAttempts || detail::IsPermanentFailure(outcome.error(), row)) {
      (void)AddMessageError("delivery", outcome.error().text, "text", ErrorRecord::kUpdateSameType, row);
      row.delivery_status = "error";
    }
  } else {
    row.delivery_status = "sent";
    row.token = outcome->id;
  }
  (void)SaveDelivery(row);
  detail::SetSetting("sender.last_message_id", std::to_string(row.id));
  detail::SetSetting("sender.last_message_attempt", std::to_string(row.attempt));
  detail::ReloadSettings();
  return outcome;
}

}  // namespace zelvora::wamd
