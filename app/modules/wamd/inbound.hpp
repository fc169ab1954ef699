// app/modules/wamd/inbound.hpp: what the engine does with the bridge's `message` and `receipt` events.
// A message event is filtered (status posts, broadcasts, the account's own group messages), its kind with
// its own fields and text, attachment (saved through download_media), and quoted context are taken, then
// it goes to the inbox webhook, the Inbox table (setting whatsapp.record_inbox; an edit or deletion is also
// marked on the message it changes), the contact list (app.sync_contacts) and the auto-responder (not for
// reactions, votes, edits and deletions). Chats and senders addressed by LID are reported by their
// phone-number forms when the bridge gives them (chat_alt, sender_alt). A receipt event fills delivered_at /
// read_at of the deliveries it names (their `token`), or marks them "error" with WhatsApp's code; one UPDATE
// per receipt. Thread: the engine's event thread; webhook posts and auto-replies run on bounded executors.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "modules/wamd/bridge_client.hpp"

namespace zelvora::wamd {

// Wires inbound handling into the engine: the message handler (message, receipt and connected events),
// the delivery loop's outbox hook, the auto-response trigger caches and, when on, the durable webhooks.
void InstallInbound();

// One bridge event (message / receipt / connected); others are ignored.
void HandleBridgeEvent(const BridgeEvent& event);

// One `message` event (the event's data).
void WebhookInbox(const nlohmann::json& data);

// The type of a message from markers anywhere in its JSON text (quoted messages included).
std::string GetMessageType(std::string_view message_json);

struct InboxContext {
  std::string id;           // quoted message id (stanzaId)
  std::string participant;  // quoted participant
  std::string body;         // quoted text
  std::string kind;         // "text", "image", ... of the message itself
  std::map<std::string, std::string> AsMap() const {
    return {{"type", kind}, {"id", id}, {"jid", participant}, {"body", body}};
  }
};
InboxContext GetInboxContext(const nlohmann::json& message);

// What the inbound handler takes from a message's protobuf JSON (the event's `message`) and, for a poll
// vote, the event's `poll_vote`. The message's own content decides its kind (video, audio, voice,
// sticker, location, contacts, reaction, poll, poll_vote, edit, revoke); any other message keeps the type
// GetMessageType gives (text, image, document, the interactive kinds, "unknown"), quoted parts included.
struct InboundKind {
  std::string type;
  // The kind's own fields (see docs/openapi.json, InboundDetails), null for kinds without any:
  // location {latitude, longitude, name, address}; contacts [{name, vcard}]; reaction {message_id, emoji};
  // poll {name, options, selectable_count}; poll_vote {poll_id, selected: [names] | null};
  // edit {message_id, text}; revoke {message_id}.
  nlohmann::ordered_json details;
  std::string text;        // the conversation, extended text or image caption; a video's caption, a poll's
                           // question, an edit's new text
  std::string media;       // the kind of the attachment to save ("image", "document", "video", "audio",
                           // "voice", "sticker"), "" when there is none
  std::string media_part;  // its member of the message ("imageMessage", ...)
  // A reaction, vote, edit or deletion: a change to an earlier message, not something said to the account.
  bool changes_earlier = false;
};
InboundKind ClassifyMessage(const nlohmann::json& message, std::string_view message_json,
                            const nlohmann::json& poll_vote);

// One `receipt` event. Returns the number of deliveries changed.
std::int64_t HandleReceipt(const nlohmann::json& data);

}  // namespace zelvora::wamd
