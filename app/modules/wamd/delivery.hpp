// app/modules/wamd/delivery.hpp: the outbound delivery loop, the senders and their address helpers.
//
// Life cycle of a MessageDelivery row (only this loop and its senders move a row out of "pending"):
//   pending --sent--> sent (token = WhatsApp message id)
//   pending --check fails / unknown type / not on WhatsApp / not in group / bad address / 6th failure-->
//   error pending --send failed, attempts left--> pending (attempt + 1) deleted (by the dashboard) is never
//   selected.
//   pending, in flight --crash, found at start--> pending (attempt given back, interruptions + 1), or after
//   kMaxInterruptedResends resends --> error "interrupted by restarts; may have been delivered".
// One row is sent at a time, on the engine thread. No row is lost or sent twice by our fault: a row is marked
// "sent" only after WhatsApp accepted it, and a send whose outcome is unknown (the bridge died or hung in the
// middle) leaves the row "pending", so the next pass sends it at most once more. A bridge that fails during a
// cycle ends the cycle (and the pass) instead of failing the rest of the batch.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/result.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::wamd {

// A row that failed this many sends is given up (the check before a send and both senders' failures).
inline constexpr std::int64_t kMaxAttempts = 5;

// A send interrupted by a crash (the row was found in flight at start) is sent again with its id this many
// times; interrupted once more it is set aside with kInterruptedText: WhatsApp may have taken it every time,
// so it is neither a failed send nor one to repeat for ever (a crash loop at the same point).
inline constexpr std::int64_t kMaxInterruptedResends = 3;
inline constexpr std::string_view kInterruptedText = "interrupted by restarts; may have been delivered";

// The fields of a MessageDelivery row the engine reads or writes.
struct Delivery {
  std::uint64_t id = 0;
  std::string sid;
  std::string jid;
  std::string message_type;
  std::string content;
  std::string attachment;
  std::string attachment_name;
  std::string token;
  std::string delivery_status;
  std::string payload;
  std::string details;  // the kind's own fields (JSON object text); empty for rows that have none
  std::int64_t priority = 50;
  std::int64_t attempt = 0;
  std::int64_t is_group = 0;
  std::uint64_t contact_id = 0;
  std::int64_t send_after_unix = 0;

  static Delivery FromRow(const orm::Row& row);
};

// Stores the row: every field the engine changes (status, token, attempt, payload, contact), but only
// while the stored row is still "pending" (the state the loop left it in): a row withdrawn meanwhile stays
// withdrawn. A row that moved on is not an error; it is logged and left alone.
helper::Status SaveDelivery(const Delivery& row);

// ---- claiming and conditional writes (delivery_claim.cpp) ----
// The WhatsApp message id of the row: "3EB0" and 18 upper-case hex digits from a hash of its sid (its id when
// the sid is empty). Every resend of a row carries the same id, so a recipient's phone shows one message.
std::string DeliveryMessageId(const Delivery& row);

// Writes `set` (and updated_at = now) to the row only while its status is still `expected_status`. True when
// it was written; false when the row is gone or moved on meanwhile (withdrawn, sent, given up). The one way
// to change a row that someone else may be changing too: the loop, the dashboard's resend and retry actions.
helper::Result<bool> UpdateDeliveryIf(std::uint64_t id, std::string_view expected_status,
                                      const orm::Values& set);

// The row as stored now, when it is still "pending"; nullopt when it was withdrawn or settled meanwhile.
std::optional<Delivery> RereadPending(std::uint64_t id);
// Stores one more attempt before the send and marks the row in flight, while the row is still pending.
// False: not pending.
bool ClaimAttempt(Delivery& row);
// Gives the attempt back (the send never left: the account was offline).
void ReturnAttempt(Delivery& row);
// The send's outcome is stored: the row is no longer in flight (whatever its status now).
void EndFlight(const Delivery& row);
// Rows still in flight when no send is under way were interrupted by a crash: their attempt is given back
// and the interruption counted; pending ones go out again (same id) up to kMaxInterruptedResends times, then
// are set aside as "error" with kInterruptedText. Thread: engine, before its first send of a pass.
void RecoverInterruptedSends();

// What WhatsApp answered to a send.
struct SendResponse {
  std::string id;
  std::int64_t timestamp = 0;
};

// ---- the loop ----
void SendMessages();                // returns when a cycle fails (bridge gone, stopping); waits while paused
helper::Status prosesKirimPesan();  // one cycle
helper::Status ValidateDelivery(Delivery& row);
void randomSleep();
std::string AddErrorToPayload(const std::string& error_text, const Delivery& row);

enum class ErrorRecord { kUpdateSameType, kForceNew };
// Records a MessageError for the row (and sends the operator notice). Returns the record's id.
helper::Result<std::uint64_t> AddMessageError(const std::string& error_type, const std::string& content,
                                              const std::string& format, ErrorRecord mode,
                                              const Delivery& row);

// The outbox webhook (posted after a successful send when webhook.enabled and the configuration key
// webhook.send_outbox_hook are on): the account's phone and address, the group name, the row.
using OutboxHook = std::function<void(const std::string& phone, const std::string& jid,
                                      const std::string& group_name, const Delivery& row)>;
void SetOutboxHook(OutboxHook hook);

// Marks the Recipient with this address as not on WhatsApp (nothing for an empty address).
void RecipientNotInWa(const std::string& jid);

// ---- senders (each gets its own copy of the row) ----
helper::Result<SendResponse> doSendText(Delivery row);
helper::Result<SendResponse> doSendImage(Delivery row);
helper::Result<SendResponse> doSendDocument(Delivery row);
// The kinds beyond text, image and document (video, audio, voice, sticker, location, contacts, reaction,
// poll, edit, revoke), through the bridge's version-2 commands.
helper::Result<SendResponse> doSendKind(Delivery row);
// Whether the loop sends rows of this message_type.
bool IsSendableType(std::string_view message_type);

// ---- address helpers ----
struct ParsedJid {
  std::string user;
  std::string server;
  std::string String() const { return user + "@" + server; }
};
// "+62812" / "62812" -> 62812@s.whatsapp.net; "x@g.us" as it is; errors for an address without server.
std::optional<ParsedJid> parseJID(const std::string& address);
std::vector<std::string> GetMentions(const std::string& text);
helper::Result<nlohmann::json> GetGroup(const std::string& group_jid);
helper::Result<std::string> GetGroupName(const std::string& group_jid);
std::string GetInternationlPhoneNumber(const std::string& address);
// How long the typing state shows before a text of `length` bytes: length / speed (characters per second),
// at most kMaxTypingSeconds: WhatsApp shows a person typing for seconds, and the wait holds the whole queue.
inline constexpr double kMaxTypingSeconds = 15;
double TypingSeconds(std::size_t length, double speed);
void SendPresenceData(const ParsedJid& to, std::size_t length);
// Fetches a person's profile picture unless stored already; WhatsApp is asked at most once a day per address
// (an answer "has none" included).
helper::Status SetProfile(const std::string& address);
// Forgets which addresses were looked up (tests; a fresh process starts with none).
void ForgetPictureLookups();

// The folder profile pictures are stored in: profile base + "/uploads/profile/".
std::string ProfilePicturePath(const std::string& address);

}  // namespace zelvora::wamd

namespace zelvora::wamd::msg {

std::vector<Delivery> queryPendingMessage();
std::vector<Delivery> GetMessagesToSend();
// Same contract as wamd::AddMessageError.
helper::Result<std::uint64_t> AddMessageError(const std::string& error_type, const std::string& content,
                                              const std::string& format, ErrorRecord mode,
                                              const Delivery& row);

}  // namespace zelvora::wamd::msg
