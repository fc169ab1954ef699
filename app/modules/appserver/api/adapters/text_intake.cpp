// app/modules/appserver/api/adapters/text_intake.cpp
#include "modules/appserver/api/adapters/text_intake.hpp"

#include "helper/phone.hpp"
#include "helper/timeutil.hpp"
#include "modules/appserver/api/adapters/clickatel_reply.hpp"
#include "modules/intake/intake_env.hpp"
#include "modules/intake/recipient_intake.hpp"
#include "modules/intake/recipient_limit.hpp"
#include "modules/intake/validation.hpp"
#include "modules/utils/reply.hpp"

namespace zelvora::appserver::api::adapters {
namespace {

// Turns one vendor-shaped text request into queued deliveries, or one bulk element into planned
// rows. RunTextAdapter goes from key check through number parsing, field checks and the recipient
// limit to the queue, and each refusal returns before anything is queued. textMessageHandler stops
// earlier: it adds rows to the caller's write request and leaves the commit to the caller. Both
// build their message here, with the current time as the send time.
intake::IntakeMessage TextMessage(const std::string& text, std::int64_t send_after) {
  intake::IntakeMessage out;
  out.message_type = "text";
  out.content = text;
  out.attachment = "";
  out.attachment_name = "";
  out.send_after_unix = send_after;
  return out;
}

}  // namespace

void RunTextAdapter(Response& response, const TextRequest& request) {
  if (!intake::MatchesApiKey(request.key)) {
    if (request.refusal == KeyRefusal::kEnvelope) {
      return utils::SendJSONFromString(response, intake::EnvelopeJson(401, "Unauthorized"));
    }
    return utils::ResApiUnauthorized(response);
  }
  const std::string raw =
      request.strip_address_suffix ? helper::GetPhoneFromWID(request.recipients_raw) : request.recipients_raw;
  intake::AdapterTextMessage input{helper::ReqGetPhoneNumber(raw), "text", request.text};
  // The field checks run before the count check, so a request that fails both is answered with the
  // field errors.
  if (const auto errors = intake::Validate(input); !errors.empty()) {
    return utils::SendJSONFromString(response, intake::ValidationFailedReplyJson(errors));
  }
  // The limit itself is allowed; one number more refuses the whole request instead of queueing a
  // part of it.
  if (input.PhoneNumber.size() > intake::kMaxRecipientsPerRequest) {
    return utils::SendJSONFromString(response, intake::EnvelopeJson(400, intake::kTooManyRecipients));
  }
  const auto queued = intake::QueueRecipients(
      input.PhoneNumber, TextMessage(request.text, helper::UnixTimestamp()),
      {intake::RecipientRule::kAdapter, intake::Registration::kRegister, intake::QueuedPreview::kText});
  if (!queued) {
    return response.Send(intake::kQueueFailedStatus, intake::QueueFailedReplyJson(), "application/json");
  }
  // A reference into `queued`, which must stay alive until the reply is built.
  const intake::IntakeResult& result = *queued;
  intake::StampHomeRefresh();
  // This reply lists the queued recipients and leaves out the refused ones; the general reply
  // below is built from the whole result.
  if (request.client == "clickatel") {
    return utils::SendJSONFromString(response, ClickatelReplyJson(result.queued));
  }
  const auto wanotif =
      request.client == "wanotifid" ? intake::WanotifStatus::kWhenQueued : intake::WanotifStatus::kOmit;
  utils::SendJSONFromString(response, intake::IntakeReplyJson(result, wanotif));
}

// The result is not final on return: its entries get their ids after the commit. Calls sharing one
// `request` must keep their order, since the caller later matches ids to results by position.
intake::IntakeResult textMessageHandler(const std::vector<std::string>& recipients, const std::string& text,
                                        intake::WriteRequest& request) {
  intake::IntakeResult result;
  // "Now" is the same instant in every zone: the server's own zone has nothing to add to it.
  intake::PlanRecipients(
      recipients, TextMessage(text, helper::UnixTimestamp()),
      {intake::RecipientRule::kBulk, intake::Registration::kSkip, intake::QueuedPreview::kText}, result,
      request);
  return result;
}

}  // namespace zelvora::appserver::api::adapters
