// app/modules/appserver/api/adapters/text_intake.cpp
#include "modules/appserver/api/adapters/text_intake.hpp"

#include "helper/phone.hpp"
#include "helper/timeutil.hpp"
#include "modules/appserver/api/adapters/clickatel_reply.hpp"
#include "modules/appserver/api/message/intake_env.hpp"
#include "modules/appserver/api/message/recipient_intake.hpp"
#include "modules/appserver/api/message/validation.hpp"
#include "modules/intake/recipient_limit.hpp"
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
  if (input.PhoneNumber.size() > intake::kMaxRecipientsPerRequest) {
    return utils::SendJSONFromString(response, message::EnvelopeJson(400, intake::kTooManyRecipients));
  }
  const auto queued = message::QueueRecipients(
      input.PhoneNumber, TextMessage(request.text, helper::UnixTimestamp()),
      {message::RecipientRule::kAdapter, message::Registration::kRegister, message::QueuedPreview::kText});
  if (!queued) {
    return response.Send(message::kQueueFailedStatus, message::QueueFailedReplyJson(), "application/json");
  }
  const message::IntakeResult& result = *queued;
  message::StampHomeRefresh();
  if (request.client == "clickatel") {
    return utils::SendJSONFromString(response, ClickatelReplyJson(result.queued));
  }
  const auto wanotif =
      request.client == "wanotifid" ? message::WanotifStatus::kWhenQueued : message::WanotifStatus::kOmit;
  utils::SendJSONFromString(response, message::IntakeReplyJson(result, wanotif));
}

message::IntakeResult textMessageHandler(const std::vector<std::string>& recipients, const std::string& text,
                                         intake::WriteRequest& request) {
  message::IntakeResult result;
  // "Now" is the same instant in every zone: the server's own zone has nothing to add to it.
  message::PlanRecipients(
      recipients, TextMessage(text, helper::UnixTimestamp()),
      {message::RecipientRule::kBulk, message::Registration::kSkip, message::QueuedPreview::kText}, result,
      request);
  return result;
}

}  // namespace zelvora::appserver::api::adapters
