// app/modules/wamd/delivery.cpp: the delivery loop (one cycle = at most ten due rows, one at a time).
// Thread: engine.
#include "modules/wamd/delivery.hpp"
#include "helper/json_input.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "helper/mimetype.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "modules/metrics/catalog.hpp"
#include "modules/utils/uploads.hpp"
#include "modules/wamd/connection.hpp"
#include "modules/wamd/engine_internal.hpp"
#include "modules/wamd/send_common.hpp"
#include "modules/wamd/wamd.hpp"
#include "state/state.hpp"

namespace zelvora::wamd {
namespace {

using nlohmann::json;

constexpr int kDefaultMinSleep = 1;
constexpr int kDefaultMaxSleep = 5;
// While paused, how often (seconds) the loop looks for commands and for the end of the pause: the idle poll.
constexpr int kPausedPollSeconds = 4;

std::mutex outbox_mutex;  // guards: outbox_hook
OutboxHook outbox_hook;

// Settles a row that cannot be sent: it is stored as "error", then the reason is recorded. Both
// results are dropped, so the caller gets the "validation" error even when a write fails.
// SaveDelivery writes only to a row that is still pending, so one withdrawn meanwhile keeps its
// state.
helper::Status Fail(Delivery& row, const std::string& type, const std::string& content, ErrorRecord mode) {
  row.delivery_status = "error";
  (void)SaveDelivery(row);
  (void)AddMessageError(type, content, "text", mode, row);
  return helper::MakeError("validation", content);
}

// Documents are judged by IsLegalFile alone and return early; other types that come here must be
// detected as an image and be readable.
helper::Status ValidateAttachment(Delivery& row) {
  const auto path = utils::GetBaseUploadFolder() + row.attachment;
  std::error_code ec;
  // The error_code overload does not throw, so a path that cannot be examined is also reported as
  // not found.
  if (!std::filesystem::exists(path, ec)) {
    return Fail(row, "attachment", "attachment not found", ErrorRecord::kUpdateSameType);
  }
  if (row.message_type == "document") {
    auto legal = utils::IsLegalFile(path);
    if (legal) return {};
    // Written out instead of calling Fail because two records are stored for one refusal, and the
    // caller gets IsLegalFile's own error.
    row.delivery_status = "error";
    (void)SaveDelivery(row);
    (void)AddMessageError("delivery", "File attachment not allowed to send: " + legal.error().text, "text",
                          ErrorRecord::kForceNew, row);
    (void)AddMessageError("phone_number", legal.error().text, "text", ErrorRecord::kForceNew, row);
    return legal.error();
  }
  auto detected = helper::DetectFileType(path);
  if (!detected) return Fail(row, "attachment", "file type invalid", ErrorRecord::kUpdateSameType);
  if (detected->mime.find("image") == std::string::npos) {
    logger::Log("Attachment bukan gambar. sent to error");
    return Fail(row, "phone_number", "attachment is not an image. mime: " + detected->mime,
                ErrorRecord::kForceNew);
  }
  // Opening the file now settles an unreadable image before an attempt is claimed for it.
  std::ifstream probe(path, std::ios::binary);
  if (!probe) {
    return Fail(row, "phone_number", "error reading file: open " + path + ": permission denied\n",
                ErrorRecord::kForceNew);
  }
  return {};
}

helper::Result<SendResponse> SendByType(const Delivery& row) {
  if (row.message_type == "text") return doSendText(row);
  if (row.message_type == "image") return doSendImage(row);
  if (row.message_type == "document") return doSendDocument(row);
  return doSendKind(row);
}

bool IsMediaKind(std::string_view type) {
  return type == "video" || type == "audio" || type == "voice" || type == "sticker";
}

// Before a send of the newer kinds: whether this bridge can send the row at all, and whether what it
// refers to went out. False: the row is not sent now (refused for good, or held back without an attempt).
bool ReadyToSend(Delivery& row, const BridgeClient& client) {
  std::string what;
  if (client.Protocol() < 2 && detail::NeedsProtocol2(row, what)) {
    (void)Fail(row, "delivery", NeedsProtocolText(what), ErrorRecord::kForceNew);
    return false;
  }
  switch (detail::TargetsOf(row)) {
    case detail::TargetState::kWaiting:
      // Its target is one of our rows still queued: sent after it, so that it has a WhatsApp id.
      logger::Log("Waits for the message it refers to:", row.id);
      return false;
    case detail::TargetState::kGone:
      (void)Fail(row, "content", "the message it refers to was not sent", ErrorRecord::kForceNew);
      return false;
    case detail::TargetState::kNone:
    case detail::TargetState::kReady:
      break;
  }
  return true;
}

void PostOutboxWebhook(const Delivery& row) {
  OutboxHook hook;
  {
    // The hook is copied under the lock and called after its release, so a slow hook does not
    // block SetOutboxHook, and a hook that calls SetOutboxHook does not deadlock.
    std::lock_guard lock(outbox_mutex);
    hook = outbox_hook;
  }
  logger::Log("Outbox webhook :", row.id);
  std::string group_name;
  if (row.jid.find("@g.us") != std::string::npos) {
    // A failed lookup leaves the name empty; the hook is still called.
    auto name = GetGroupName(row.jid);
    if (name) group_name = *name;
  }
  if (hook) hook(PhoneNumber(), JID(), group_name, row);
  logger::Log("Webhook sent");
}

// Follows the bridge's connection before a cycle: waits while it reconnects, ends the pass when it closed
// for good, forgets the device when WhatsApp logged it out.
helper::Status FollowLink(BridgeClient& client) {
  auto link = detail::CurrentLink();
  if (link == detail::Link::kReconnecting) link = detail::WaitUntilOnline(client);
  switch (link) {
    case detail::Link::kOnline:
      return {};
    case detail::Link::kLoggedOut:
      detail::ForgetDeviceAndExit(client);
    case detail::Link::kClosed:
      return helper::MakeError("disconnected", "WhatsApp closed the connection: " + detail::LinkReason());
    // The wait can end with the link still reconnecting, when the client became unusable or the
    // engine stops; the code below tells the two apart.
    case detail::Link::kReconnecting:
      break;
  }
  // Stopping is checked first because SendMessages counts "bridge_failed" as a pass failure, which
  // a normal shutdown must not be.
  if (Stopping()) return helper::MakeError("stopping", "engine stopping");
  return helper::MakeError("bridge_failed", client.FailureReason());
}

}  // namespace

Delivery Delivery::FromRow(const orm::Row& row) {
  Delivery d;
  d.id = static_cast<std::uint64_t>(row.IntOf("id"));
  d.sid = row.TextOf("sid");
  d.jid = row.TextOf("jid");
  d.message_type = row.TextOf("message_type");
  d.content = row.TextOf("content");
  d.attachment = row.TextOf("attachment");
  d.attachment_name = row.TextOf("attachment_name");
  d.token = row.TextOf("token");
  d.delivery_status = row.TextOf("delivery_status");
  d.payload = row.TextOf("payload");
  d.details = row.TextOf("details");
  d.priority = row.IntOf("priority");
  d.attempt = row.IntOf("attempt");
  d.is_group = row.IntOf("is_group");
  d.contact_id = static_cast<std::uint64_t>(row.IntOf("contact_id"));
  d.send_after_unix = row.IntOf("send_after_unix");
  return d;
}

void SetOutboxHook(OutboxHook hook) {
  std::lock_guard lock(outbox_mutex);
  outbox_hook = std::move(hook);
}

helper::Result<std::uint64_t> AddMessageError(const std::string& error_type, const std::string& content,
                                              const std::string& format, ErrorRecord mode,
                                              const Delivery& row) {
  return msg::AddMessageError(error_type, content, format, mode, row);
}

// Returns the new payload text and leaves the row alone. With error "x", {"a":1} becomes
// {"a":1,"errors":["x"]}, and {"errors":"old"} becomes {"errors":["old","x"]}.
std::string AddErrorToPayload(const std::string& error_text, const Delivery& row) {
  json payload = helper::ParseJsonInput(row.payload);
  // Indexing a non-object such as a list by name would throw, so such a payload is replaced by an
  // empty object.
  if (!payload.is_object()) payload = json::object();
  auto& errors = payload["errors"];
  // A non-list "errors" member (written by hand or by an older version) is kept as the list's first item.
  if (errors.is_null()) {
    errors = json::array();
  } else if (!errors.is_array()) {
    errors = json::array({errors});
  }
  errors.push_back(error_text);
  // dump throws on text that is not valid UTF-8; the old payload is then returned without the new
  // error.
  try {
    return payload.dump();
  } catch (const json::exception&) {
    return row.payload;
  }
}

helper::Status ValidateDelivery(Delivery& row) {
  if (row.attempt > kMaxAttempts) {
    return Fail(row, "phone_number", "failed to send after 5 attempts", ErrorRecord::kUpdateSameType);
  }
  if (row.jid.empty()) {
    return Fail(row, "phone_number", "recipient invalid: " + row.jid, ErrorRecord::kUpdateSameType);
  }
  if (row.message_type == "text" && row.content.empty()) {
    return Fail(row, "content", "message empty", ErrorRecord::kUpdateSameType);
  }
  if (row.message_type == "image" || row.message_type == "document") return ValidateAttachment(row);
  if (IsMediaKind(row.message_type)) {
    // Checked and converted by the intake; what can go missing since is the file itself.
    std::error_code ec;
    if (!std::filesystem::exists(utils::GetBaseUploadFolder() + row.attachment, ec) || row.attachment.empty())
      return Fail(row, "attachment", "attachment not found", ErrorRecord::kUpdateSameType);
  }
  return {};
}

void randomSleep() {
  auto max = appsetting::GetInt("whatsapp.max_sleep");
  auto min = appsetting::GetInt("whatsapp.min_sleep");
  if (max == 0) max = kDefaultMaxSleep;
  if (min == 0) min = kDefaultMinSleep;
  std::int64_t pause = min;
  if (max > min) {
    std::mt19937_64 generator(
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    // Both ends are included: min 2 and max 6 draw 0 to 4 and give 2 to 6 seconds. When max is not
    // above min, the pause is simply min.
    pause = min + std::uniform_int_distribution<std::int64_t>(0, max - min)(generator);
  }
  logger::WriteStdout("");
  logger::Log("Waiting", pause, "seconds before send next message");
  for (auto left = pause; left > 0; --left) {
    logger::WriteStdout(fmt::format("\rCounter: {}", left));
    // Sleeping second by second drives the counter; an interrupted sleep ends the countdown at
    // once.
    if (!SleepSeconds(1)) return;
  }
}

void SendMessages() {
  // No send is under way between passes: whatever is still in flight, a crash interrupted.
  RecoverInterruptedSends();
  for (;;) {
    auto cycle = prosesKirimPesan();
    if (!cycle && cycle.error().code == "paused") {
      // Paused, the pass keeps its connection: ending it would start a new bridge, connection and warm-up
      // at every poll, a reconnect storm to WhatsApp. The cycle ran the routine jobs, so commands and the
      // end of the pause are still seen at the idle poll's pace.
      if (!SleepSeconds(kPausedPollSeconds)) return;
      continue;
    }
    if (!cycle) {
      logger::Log("Delivery loop ends:", cycle.error().text);
      if (cycle.error().code == "bridge_failed" || cycle.error().code == "disconnected")
        detail::NotePassFailure(cycle.error().text);
      return;
    }
    logger::Log("Wait 3 seconds...");
    if (!SleepSeconds(3)) return;
  }
}

helper::Status prosesKirimPesan() {
  logger::Log("Get messages to send");
  if (Stopping()) return helper::MakeError("stopping", "engine stopping");
  if (appsetting::GetBool("sender.pause")) {
    doRoutineJobs();
    return helper::MakeError("paused", "sender paused");
  }
  auto client = Wa();
  if (!client || !client->Usable()) {
    return helper::MakeError("bridge_failed", client ? client->FailureReason() : "no WhatsApp client");
  }
  if (auto link = FollowLink(*client); !link) return link;
  auto rows = msg::GetMessagesToSend();
  if (rows.empty()) {
    doRoutineJobs();
    logger::Log("Message empty");
    SleepSeconds(1);
    return {};
  }
  logger::Log("Total queue msg:", rows.size());
  int loop = 0;
  for (const auto& batched : rows) {
    // The batch was read up to a minute ago: the row may have been withdrawn or settled since.
    auto fresh = RereadPending(batched.id);
    if (!fresh) {
      logger::Log("Skip delivery", batched.id, "- no longer pending");
      continue;
    }
    auto& row = *fresh;
    // An offline account waits here instead of charging the row an attempt.
    if (detail::CurrentLink() != detail::Link::kOnline) return {};
    logger::Log("Loop           : ", ++loop);
    logger::Log("Queue ID       : ", row.id);
    logger::Log("To             : ", row.jid);
    logger::Log("Type           :", row.message_type);
    if (auto valid = ValidateDelivery(row); !valid) {
      logger::Log("error validation:", valid.error().text);
      doRoutineJobs();
      continue;
    }
    if (!IsSendableType(row.message_type)) {
      ++row.attempt;
      row.delivery_status = "error";
      (void)SaveDelivery(row);
      (void)AddMessageError("content", "unknown message type", "text", ErrorRecord::kForceNew, row);
      doRoutineJobs();
      continue;
    }
    if (!ReadyToSend(row, *client)) {
      doRoutineJobs();
      continue;
    }
    if (!ClaimAttempt(row)) {
      logger::Log("Skip delivery", row.id, "- no longer pending");
      continue;
    }
    auto sent = SendByType(row);
    if (!sent) {
      metrics::MessagesFailed().With({row.message_type}).Inc();
      logger::Log("Delivery error :", sent.error().text);
      if (sent.error().code == "not_connected") {
        // Nothing left: the bridge is reconnecting. The attempt is given back and the row waits.
        ReturnAttempt(row);
        EndFlight(row);
        return {};
      }
      if (sent.error().text.find(kNoDeviceText) != std::string::npos) detail::ForgetDeviceAndExit(*client);
    } else {
      metrics::RecordMessageSent(row.message_type, row.send_after_unix);
      logger::Log("Message sent   :", sent->id);
      row.token = sent->id;
      row.delivery_status = "sent";
      auto updated = UpdateDeliveryIf(
          row.id, "pending", {{"token", orm::Text(row.token)}, {"delivery_status", orm::Text("sent")}});
      if (!updated) (void)SaveDelivery(row);
    }
    // Only now, with the outcome stored: a crash before this line finds the row in flight at the next start.
    EndFlight(row);
    state::RequestHomeRefresh();
    logger::Log("Reload stats");
    if (!client->Usable()) {
      // The outcome of this send is recorded above; the rest of the batch waits for a fresh bridge.
      return helper::MakeError("bridge_failed", client->FailureReason());
    }
    if (row.is_group == 0 && row.jid.find("@g.us") == std::string::npos) {
      if (auto profile = SetProfile(row.jid); !profile)
        logger::Log("Error get Profile picture:", profile.error().text);
    }
    logger::Log("Set status sent:", row.id);
    if (sent && appsetting::GetBool("webhook.enabled") && appconfig::GetBool("webhook.send_outbox_hook")) {
      PostOutboxWebhook(row);
    }
    doRoutineJobs();
    randomSleep();
    if (Stopping()) return helper::MakeError("stopping", "engine stopping");
  }
  return {};
}

}  // namespace zelvora::wamd
