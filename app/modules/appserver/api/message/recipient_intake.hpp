// app/modules/appserver/api/message/recipient_intake.hpp: the per-recipient loop shared by the form intake
// and the vendor adapters: check every destination, queue one pending delivery per accepted one, and list
// accepted and refused destinations in request order.
// Thread: any (request workers).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modules/appserver/api/message/intake_reply.hpp"
#include "modules/appserver/api/message/recipient_rules.hpp"

namespace zelvora::appserver::api::message {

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

// Runs the loop. The result's `message` is that of the last destination ("Success" or "An error occured").
IntakeResult QueueRecipients(const std::vector<std::string>& recipients, const IntakeMessage& message,
                             const IntakeOptions& options);

}  // namespace zelvora::appserver::api::message
