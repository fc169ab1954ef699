// app/modules/inbox/inbox.hpp: the two-way conversations the dashboard reads.
// A conversation is one chat address (a person "…@s.whatsapp.net" or a group "…@g.us"): its inbound
// messages are the Inbox rows of that `jid`, its outbound ones the deliveries to that `jid`. Nothing here
// writes a message; the module reads both tables, names the chats and keeps the read, edit and deletion
// marks.
//
// Invariants:
// 1. Unread = inbound rows whose inbox_status is still "received" (what the inbound handler writes);
//    MarkRead moves them to "read" and never touches another status or another chat.
// 2. Names come from what the gateway already knows, in this order: the contact list (a person's or a
//    group's push name, else its business name), the recipient list's name, the push name of the chat's
//    latest inbound message (persons only). A chat without any stays nameless (the caller shows the number).
// 3. Every caller value reaches SQL as a bound parameter; search text is a LIKE pattern with its own "%"
//    and "_" escaped, so it only ever matches itself as a substring.
// 4. Lists are bounded: at most kMaxPage conversations, contacts or thread messages per call.
//
// Thread: any (each call leases its own connection through orm).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helper/result.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::inbox {

inline constexpr std::size_t kMaxPage = 200;
inline constexpr std::size_t kDefaultPage = 50;
inline constexpr std::size_t kPreviewLength = 128;  // characters of a conversation's last text

enum class Direction { kInbound, kOutbound };
std::string_view DirectionName(Direction direction);  // "in" / "out"

struct Conversation {
  std::string jid;
  bool is_group = false;
  std::string phone;      // the address without its server ("6281…", or the group id)
  std::string name;       // "" when the gateway knows none (invariant 2)
  std::string last_text;  // the latest message's text, cut to kPreviewLength characters
  Direction last_direction = Direction::kInbound;
  std::string last_type;  // message type of the latest message
  orm::Time last_at{};
  std::int64_t unread = 0;
};

struct ConversationQuery {
  std::string search;                // substring of the address or a name; "" lists all
  std::size_t limit = kDefaultPage;  // clamped to 1..kMaxPage
  std::size_t offset = 0;
};

// Conversations with the latest activity first (ties: address order).
helper::Result<std::vector<Conversation>> ListConversations(const ConversationQuery& query);

// The message's life on the way out, as the operator reads it.
enum class OutboundState { kQueued, kSent, kDelivered, kRead, kFailed, kDeleted };
std::string_view OutboundStateName(OutboundState state);  // "queued", "sent", "delivered", "read", ...
// From the row's status and receipt times: "error" is failed whatever receipts came, a read time beats a
// delivery time, "pending" is queued.
OutboundState OutboundStateOf(std::string_view delivery_status, bool delivered, bool read);

struct ThreadMessage {
  Direction direction = Direction::kInbound;
  std::int64_t id = 0;      // row id in its own table (Inbox or deliveries)
  std::string whatsapp_id;  // WhatsApp's message id (inbound: sid; outbound: token, "" until sent)
  std::string sender;       // inbound: the writer's address (a group's member; the chat for a person)
  std::string sender_name;  // inbound: the writer's push name
  std::string type;         // message_type
  std::string details;      // the kind's own fields as JSON text (inbound location, poll, ...), "" for none
  std::string reply_to;     // WhatsApp id of the quoted message, "" when not a reply
  std::string text;
  std::string attachment;  // stored file path below the upload folder ("/2027/01/03/inbox_X.jpg") or ""
  std::string attachment_name;
  std::string state;          // inbound: "unread" / "read"; outbound: OutboundStateName
  std::string failed_reason;  // outbound "failed": the latest recorded error
  orm::Time at{};             // inbound: received; outbound: queued
  std::optional<orm::Time> sent_at, delivered_at, read_at;  // outbound only
  std::optional<std::string> edited_text;                   // inbound: the sender's latest edit
  std::optional<orm::Time> edited_at, revoked_at;           // inbound: when edited / deleted for everyone
};

struct ThreadQuery {
  std::string jid;
  std::size_t limit = kDefaultPage;  // clamped to 1..kMaxPage
  std::optional<orm::Time> before;   // only messages older than this (paging back)
};

struct Thread {
  Conversation conversation;            // name and counters of the chat (last_* of its newest message)
  std::vector<ThreadMessage> messages;  // oldest first: the newest `limit` before `before`
  bool more = false;                    // older messages exist
};

// One chat's messages in time order. An address without any message gives an empty thread, not an error.
helper::Result<Thread> GetThread(const ThreadQuery& query);

// Marks the chat's unread inbound messages read; returns how many changed.
helper::Result<std::int64_t> MarkRead(const std::string& jid);

struct Contact {
  std::string jid;
  bool is_group = false;
  std::string phone;
  std::string name;
};

// People and groups the gateway knows (contact list, recipients, chats that wrote in), ordered by their
// contact or recipient name, else by address (push names are read for the page after the order); `search`
// as in ConversationQuery.
helper::Result<std::vector<Contact>> ListContacts(const std::string& search, std::size_t limit);

// A later change to an inbound message: an edit (its new text) or a deletion for everyone.
struct Revision {
  std::string jid;         // the chat, as the Inbox row holds it
  std::string message_id;  // the changed message's WhatsApp id
  // Every address of whoever made the change (phone and LID forms; a device part is ignored).
  std::vector<std::string> made_by;
  bool by_account = false;                 // made on the account's own phone (a group admin's deletion)
  std::optional<std::string> edited_text;  // an edit; nullopt: a deletion
  orm::Time at{};
};

// Marks the stored message: edited_text / edited_at for an edit (a later edit replaces an earlier one, an
// older one arriving late changes nothing), revoked_at for a deletion (content and the first time are
// kept). Only the message's own sender may change it, and the account may delete: a change by anybody
// else, or to a message never stored, changes nothing. Returns the number of rows changed (0 or 1).
helper::Result<std::int64_t> ApplyRevision(const Revision& revision);

// Records a group's name as learnt from WhatsApp, so that every process (a split server included) can name
// the chat. An empty name or a non-group address changes nothing.
helper::Status RememberGroupName(const std::string& group_jid, const std::string& name);

struct DayCount {
  std::string day;  // "YYYY-MM-DD" in the zone
  std::int64_t inbound = 0;
  std::int64_t sent = 0;
  std::int64_t failed = 0;
};

// Messages per calendar day for the last `days` days (today included, 1..31) in the IANA zone `zone`
// (an unknown zone counts in UTC): inbound by arrival, sent and failed by their last status change.
helper::Result<std::vector<DayCount>> DailyCounts(int days, const std::string& zone,
                                                  std::chrono::system_clock::time_point now);

// Links to a stored attachment ("/2027/01/03/name.jpg", as Inbox and delivery rows hold it): the file
// ("/download/v1/2027/01/03/name.jpg", which serves it to a signed-in dashboard) and, for images, its small
// JPEG ("/media/thumbnail/2027/01/03/name.jpg"). A value of another shape gives "".
std::string DownloadLink(std::string_view stored_path);
std::string ThumbnailLink(std::string_view stored_path, std::string_view message_type);

// "a%b_" -> "%a!%b!_%": a LIKE pattern matching the text as a substring (escape character "!").
std::string ContainsPattern(std::string_view text);

}  // namespace zelvora::inbox
