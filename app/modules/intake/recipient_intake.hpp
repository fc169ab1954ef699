// app/modules/intake/recipient_intake.hpp: the per-recipient loop shared by the form intake
// and the vendor adapters: check every destination, queue one pending delivery per accepted one (all in one
// commit), and list accepted and refused destinations in request order. Thread: any (request workers).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helper/result.hpp"
#include "modules/intake/delivery_queue.hpp"
#include "modules/intake/intake_reply.hpp"
#include "modules/intake/recipient_rules.hpp"

namespace zelvora::intake {

// The message every accepted destination receives.
struct IntakeMessage {
  std::string message_type = "text";
  std::string content;
  std::optional<std::string> attachment;
  std::optional<std::string> attachment_name;
  std::int64_t send_after_unix = 0;
};

enum class RecipientRule { kForm, kAdapter, kBulk };
enum class Registration { kRegister, kSkip };
enum class QueuedPreview { kEmpty, kText };  // the queued entry's `message`: "" or the text's first 128 chars

struct IntakeOptions {
  RecipientRule rule = RecipientRule::kForm;
  Registration registration = Registration::kRegister;
  QueuedPreview preview = QueuedPreview::kEmpty;
};

// The address a checked destination is queued to: a full address as given, a number by nomorponselToJid.
std::string DestinationAddress(const std::string& recipient);

// The loop without the write: checks every destination, appends the accepted ones' deliveries (and
// registrations) to `request` and lists them in `result` with id 0, in the same order.
void PlanRecipients(const std::vector<std::string>& recipients, const IntakeMessage& message,
                    const IntakeOptions& options, IntakeResult& result, WriteRequest& request);

// After the commit: the queued entries of `result` take the ids of `request`'s deliveries from `first`
// on (and are logged).
void AssignQueuedIds(IntakeResult& result, const WriteRequest& request, const std::vector<std::uint64_t>& ids,
                     std::size_t first);

// Plans, commits every accepted destination's delivery (and registration) together, assigns the ids. The
// result's `message` is that of the last destination ("Success" or "An error occured"). Error: nothing
// was queued (the database refused the rows).
helper::Result<IntakeResult> QueueRecipients(const std::vector<std::string>& recipients,
                                             const IntakeMessage& message, const IntakeOptions& options);

}  // namespace zelvora::intake
