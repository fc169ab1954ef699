// app/modules/appserver/api/message/recipient_intake.cpp
#include "modules/appserver/api/message/recipient_intake.hpp"

#include "helper/random.hpp"
#include "modules/appserver/api/message/delivery_queue.hpp"
#include "modules/appserver/api/message/intake_env.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::appserver::api::message {
namespace {

// Turns a list of destinations into pending deliveries and reports what became of each one.
// QueueRecipients checks a destination under the rule in the options, refuses it or builds a
// NewDelivery addressed by DestinationAddress, hands that to QueueDelivery and, if asked, to
// RegisterRecipient. The loop shares no state between destinations except the growing
// IntakeResult, so one refusal or failed insert does not stop the rest.
RecipientCheck Check(const std::string& recipient, RecipientRule rule) {
  switch (rule) {
    case RecipientRule::kForm:
      return CheckFormRecipient(recipient);
    case RecipientRule::kAdapter:
      return CheckAdapterRecipient(recipient);
    case RecipientRule::kBulk:
      return CheckBulkRecipient(recipient);
  }
  return {};
}

// The seconds are taken as a UTC instant, which is why the suffix is fixed; the text is used for
// the log.
std::string SendDateText(std::int64_t unix_seconds) {
  return orm::FormatDbTime(orm::Time(std::chrono::seconds(unix_seconds))) + " UTC";
}

}  // namespace

std::string DestinationAddress(const std::string& recipient) {
  // Any "@" counts as a full address, so a group address ending in "@g.us" passes through
  // unchanged.
  if (recipient.find('@') != std::string::npos) return recipient;
  return nomorponselToJid(recipient);
}

// An empty list skips the loop and returns the result as constructed. With three destinations of
// which the second is refused, `queued` gets two entries, `refused` one, and `message` ends as
// kRecipientSuccess because the third overwrote the error.
IntakeResult QueueRecipients(const std::vector<std::string>& recipients, const IntakeMessage& message,
                             const IntakeOptions& options) {
  IntakeResult result;
  for (const std::string& recipient : recipients) {
    logger::Log("Recipient:", recipient);
    const RecipientCheck check = Check(recipient, options.rule);
    logger::Log(check.is_group ? "validasi group " : "validasi kontak individual ", recipient);
    logger::Log("Recipient type:", check.TypeWord());
    if (!check.valid) {
      logger::Log(recipient + " nomor tidak valid");
      result.message = kRecipientError;
      result.refused.push_back({0, recipient, std::string(kPhoneInvalid)});
      continue;
    }
    NewDelivery delivery;
    // A fresh identifier per pass keeps repeated numbers apart: the same recipient listed twice
    // makes two deliveries.
    delivery.sid = helper::UUIDv4();
    delivery.jid = DestinationAddress(recipient);
    delivery.message_type = message.message_type;
    delivery.content = message.content;
    delivery.attachment = message.attachment;
    delivery.attachment_name = message.attachment_name;
    delivery.send_after_unix = message.send_after_unix;
    // An insert failure is not the client's problem to retry blindly: the entry shows id 0 and the log
    // says why.
    std::int64_t id = 0;
    if (auto queued = QueueDelivery(delivery); queued) {
      id = static_cast<std::int64_t>(*queued);
    } else {
      logger::Log("Queue message failed:", queued.error().text);
    }
    // Registration uses the resolved address, not the text the client sent, and does not depend on
    // the insert's outcome.
    if (options.registration == Registration::kRegister) RegisterRecipient(delivery.jid, message.content);
    logger::Log("Queue message to:", delivery.jid);
    logger::Log(" -ID            :", id);
    logger::Log(" -Message Type  :", delivery.message_type);
    logger::Log(" -Send date     :", SendDateText(delivery.send_after_unix));
    logger::Print("");
    const std::string preview =
        options.preview == QueuedPreview::kText ? CutToChars(message.content, kPreviewChars) : std::string();
    result.queued.push_back({id, recipient, preview});
    result.message = kRecipientSuccess;
  }
  return result;
}

}  // namespace zelvora::appserver::api::message
