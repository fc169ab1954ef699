// app/modules/appserver/api/adapters/text_intake.cpp
#include "modules/appserver/api/adapters/text_intake.hpp"

#include "helper/phone.hpp"
#include "helper/timeutil.hpp"
#include "modules/appserver/api/adapters/clickatel_reply.hpp"
#include "modules/appserver/api/message/intake_env.hpp"
#include "modules/appserver/api/message/recipient_intake.hpp"
#include "modules/appserver/api/message/send_time.hpp"
#include "modules/appserver/api/message/validation.hpp"
#include "modules/utils/reply.hpp"

namespace zelvora::appserver::api::adapters {
namespace {

message::IntakeMessage TextMessage(const std::string& text, std::int64_t send_after) {
  message::IntakeMessage out;
  out.message_type = "text";
  out.content = text;
  out.attachment = "";
  out.attachment_name = "";
  out.send_after_unix = send_after;
  return out;
}

}  // namespace

void RunTextAdapter(Response& response, const TextRequest& request) {
  if (!message::MatchesApiKey(request.key)) {
    if (request.refusal == KeyRefusal::kEnvelope) {
      return utils::SendJSONFromString(response, message::EnvelopeJson(401, "Unauthorized"));
    }
    return utils::ResApiUnauthorized(response);
  }
  const std::string raw =
      request.strip_address_suffix ? helper::GetPhoneFromWID(request.recipients_raw) : request.recipients_raw;
  message::AdapterTextMessage input{helper::ReqGetPhoneNumber(raw), "text", request.text};
  if (const auto errors = message::Validate(input); !errors.empty()) {
    return utils::SendJSONFromString(response, message::ValidationFailedReplyJson(errors));
  }
  const message::IntakeResult result = message::QueueRecipients(
      input.PhoneNumber, TextMessage(request.text, helper::UnixTimestamp()),
      {message::RecipientRule::kAdapter, message::Registration::kRegister, message::QueuedPreview::kText});
  message::StampHomeRefresh();
  if (request.client == "clickatel") {
    return utils::SendJSONFromString(response, ClickatelReplyJson(result.queued));
  }
  const auto wanotif =
      request.client == "wanotifid" ? message::WanotifStatus::kWhenQueued : message::WanotifStatus::kOmit;
  utils::SendJSONFromString(response, message::IntakeReplyJson(result, wanotif));
}

message::IntakeResult textMessageHandler(const std::string& recipients_raw, const std::string& text) {
  const std::int64_t send_after =
      message::LocalWallClockAsUtc(helper::UnixTimestamp()) + message::ScheduleCorrectionSeconds();
  return message::QueueRecipients(
      helper::ReqGetPhoneNumber(recipients_raw), TextMessage(text, send_after),
      {message::RecipientRule::kBulk, message::Registration::kSkip, message::QueuedPreview::kText});
}

}  // namespace zelvora::appserver::api::adapters
