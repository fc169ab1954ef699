// app/modules/intake/recipient_intake.cpp
#include "modules/intake/recipient_intake.hpp"

#include "helper/random.hpp"
#include "modules/intake/delivery_queue.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::intake {
namespace {

// Turns a list of destinations into pending deliveries and the entries of the reply.
// QueueRecipients runs the whole path: PlanRecipients checks each destination by the chosen rule
// and fills the request and the result in memory, CommitRequest writes the rows, and
// AssignQueuedIds copies the new ids back. Entries and deliveries are matched by position alone,
// so both lists must grow together.
RecipientCheck Check(const std::string& recipient, RecipientRule rule) {
  switch (rule) {
    case RecipientRule::kForm:
      return CheckFormRecipient(recipient);
    case RecipientRule::kAdapter:
      return CheckAdapterRecipient(recipient);
    case RecipientRule::kBulk:
      return CheckBulkRecipient(recipient);
  }
  // Reached only by a value outside the enumerators; the default check is invalid, so such a
  // destination is refused.
  return {};
}

std::string SendDateText(std::int64_t unix_seconds) {
  return orm::FormatDbTime(orm::Time(std::chrono::seconds(unix_seconds))) + " UTC";
}

}  // namespace

std::string DestinationAddress(const std::string& recipient) {
  if (recipient.find('@') != std::string::npos) return recipient;
  return nomorponselToJid(recipient);
}

void PlanRecipients(const std::vector<std::string>& recipients, const IntakeMessage& message,
                    const IntakeOptions& options, IntakeResult& result, WriteRequest& request) {
  for (const std::string& recipient : recipients) {
    logger::Log("Recipient:", recipient);
    const RecipientCheck check = Check(recipient, options.rule);
    logger::Log(check.is_group ? "validasi group " : "validasi kontak individual ", recipient);
    logger::Log("Recipient type:", check.TypeWord());
    if (!check.valid) {
      logger::Log(recipient + " nomor tidak valid");
      result.message = kRecipientError;
      // A refused destination adds no delivery, which keeps the queued entries aligned. For
      // accepted, refused, accepted there are two queued entries, two deliveries and one refused
      // entry.
      result.refused.push_back({0, recipient, std::string(kPhoneInvalid)});
      continue;
    }
    NewDelivery delivery;
    delivery.sid = helper::UUIDv4();
    delivery.jid = DestinationAddress(recipient);
    delivery.message_type = message.message_type;
    delivery.content = message.content;
    delivery.attachment = message.attachment;
    delivery.attachment_name = message.attachment_name;
    delivery.send_after_unix = message.send_after_unix;
    if (options.registration == Registration::kRegister) {
      // Copies the address, so this must stay ahead of the move of the delivery at the end of the
      // loop.
      request.registrations.push_back({delivery.jid, message.content});
    }
    const std::string preview =
        options.preview == QueuedPreview::kText ? CutToChars(message.content, kPreviewChars) : std::string();
    result.queued.push_back({0, recipient, preview});
    result.message = kRecipientSuccess;
    request.deliveries.push_back({std::move(delivery), {}});
  }
}

// Here `first` is the number of deliveries already in the request when this result was planned:
// with 3, queued[0] takes ids[3]. Both ids and deliveries must hold at least first + queued.size()
// elements, as the indexing is unchecked.
void AssignQueuedIds(IntakeResult& result, const WriteRequest& request, const std::vector<std::uint64_t>& ids,
                     std::size_t first) {
  // Queued entries and their deliveries were appended in the same order.
  for (std::size_t i = 0; i < result.queued.size(); ++i) {
    const auto& delivery = request.deliveries[first + i].delivery;
    const auto id = static_cast<std::int64_t>(ids[first + i]);
    result.queued[i].id = id;
    logger::Log("Queue message to:", delivery.jid);
    logger::Log(" -ID            :", id);
    logger::Log(" -Message Type  :", delivery.message_type);
    logger::Log(" -Send date     :", SendDateText(delivery.send_after_unix));
    logger::Print("");
  }
}

helper::Result<IntakeResult> QueueRecipients(const std::vector<std::string>& recipients,
                                             const IntakeMessage& message, const IntakeOptions& options) {
  IntakeResult result;
  WriteRequest request;
  PlanRecipients(recipients, message, options, result, request);
  // Blocks until the writer has committed, so the caller must not hold a database lease here. The
  // call is made even when every destination was refused and the request is empty.
  auto ids = CommitRequest(request);
  if (!ids) return ids.error();
  // The request was created for this call alone, so its deliveries start at 0.
  AssignQueuedIds(result, request, *ids, 0);
  return result;
}

}  // namespace zelvora::intake
