// app/modules/wamd/event_handler.cpp: inbound message events: filters, kind, attachment, payload, inbox row
// (and the edit or deletion of an earlier one), contact, auto-reply. Thread: the engine's event thread.
#include <date/tz.h>

#include <filesystem>
#include <mutex>

#include "helper/json_input.hpp"
#include "helper/timeutil.hpp"
#include "helper/trim.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/inbox/inbox.hpp"
#include "modules/logger/console.hpp"
#include "modules/metrics/catalog.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/inbox_media.hpp"
#include "modules/utils/media_links.hpp"
#include "modules/wamd/autorespond.hpp"
#include "modules/wamd/delivery.hpp"
#include "modules/wamd/inbound.hpp"
#include "modules/wamd/observers.hpp"
#include "modules/wamd/wamd.hpp"
#include "modules/wamd/wawebhook/durable.hpp"
#include "modules/wamd/wawebhook/webhook.hpp"
#include "state/state.hpp"

namespace zelvora::wamd {
namespace {

using nlohmann::json;

constexpr std::size_t kPreviewLength = 100;
// WhatsApp carries documents of up to 2 GB; below this bound (MiB) an inbound attachment is saved.
constexpr std::int64_t kDefaultInboxMediaMiB = 100;

std::mutex identity_mutex;  // guards: own_push_name
std::string own_push_name;  // from the bridge's `connected` event

struct Address {
  std::string user;
  std::string server;
  std::string Text() const { return user + "@" + server; }
};

// Text without "@" becomes the user with an empty server. When there is no ":", find returns npos
// and min() picks the "@" position.
Address Split(const std::string& address) {
  const auto at = address.find('@');
  if (at == std::string::npos) return {address, ""};
  // A device part ("62812:7@s.whatsapp.net") is not part of the user.
  return {address.substr(0, std::min(at, address.find(':'))), address.substr(at + 1)};
}

std::string Member(const json& data, const char* name) {
  return helper::TextMember(data, name);
}

// A LID address is reported by its phone-number form when the bridge gives one.
Address PreferPhoneForm(const json& data, const char* field, const char* alt_field) {
  auto address = Split(Member(data, field));
  const auto alt = Member(data, alt_field);
  if (address.server == "lid" && !alt.empty()) return Split(alt);
  return address;
}

// The bound of an inbound download: its own configuration key, not the HTTP upload limit (a phone sends
// files far larger than the API is meant to take in one request).
std::int64_t InboxMediaLimitBytes() {
  const auto mib = appconfig::GetInt("whatsapp.inbox_media_max_mb");
  return (mib > 0 ? mib : kDefaultInboxMediaMiB) * 1024 * 1024;
}

struct Attachment {
  std::string id;
  std::string type;
  std::string name;
  std::string path;
};

// Downloads and saves the message's attachment; failures leave the attachment empty. Images are always
// saved; documents and the other media kinds unless whatsapp.disable_inbox_media is on.
Attachment SaveAttachment(const json& data, const json& message, const InboundKind& kind) {
  Attachment out;
  if (kind.media.empty()) return out;
  const bool image = kind.media == "image";
  if (!image && appconfig::GetBool("whatsapp.disable_inbox_media")) return out;
  auto client = Wa();
  if (!client) return out;
  const auto id = Member(data, "id");
  const auto temp = utils::NewInboxTempPath();
  auto downloaded = client->Call("download_media", {{"message_id", id},
                                                    {"dest_path", temp},
                                                    {"raw", data.value("raw", json())},
                                                    {"max_bytes", InboxMediaLimitBytes()}});
  // The message goes on without its attachment, but the operator learns why the file is missing.
  if (!downloaded) {
    logger::Log("Inbox attachment not saved:", id, downloaded.error().text);
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return out;
  }
  auto saved = image                      ? utils::SaveInboxImage(temp, id)
               : kind.media == "document" ? utils::SaveInboxDocument(temp, id)
                                          : utils::SaveInboxMedia(temp, id);
  if (!saved) {
    logger::Log("Inbox attachment not saved:", id, saved.error().text);
    return out;
  }
  logger::Log("Save image from inbox");
  out.id = saved->sid;
  out.path = saved->file_path;
  out.type = kind.media;
  if (kind.media == "document") {
    out.name = Member(message.value(kind.media_part, json::object()), "title");
    logger::Log("Saved document in message to", saved->file_path, out.name);
  } else {
    logger::Log("Saved " + kind.media + " in message to", saved->file_path);
  }
  return out;
}

// The folder comes from the local date at processing time, not from the message's timestamp. It
// ends in "/", so the attachment id can be appended directly, as in "2024/05/09/" plus the id.
std::string TodayFolder() {
  const auto now = helper::WaktuSekarang();
  return date::format("%Y/%m/%d/", now.get_local_time());
}

void RecordInbox(const wawebhook::OutputWebhook& payload, const InboundKind& kind,
                 const std::string& reply_to, const Attachment& attachment, const std::string& raw) {
  const std::string preview = payload.message_text.substr(0, kPreviewLength);
  // A quoted id no WhatsApp client makes is not kept (nor cut to fit its column).
  const auto quoted = utils::IsWhatsAppMessageId(reply_to) ? reply_to : std::string();
  const auto details = kind.details.is_null()
                           ? std::string()
                           : kind.details.dump(-1, ' ', false, json::error_handler_t::replace);
  // An id wider than its column (no WhatsApp client makes one) would have MySQL refuse the whole row: the
  // message is kept without it rather than lost (and never under a cut id, which would name another).
  static const auto id_width = static_cast<std::size_t>(model::FindColumn(model::kInbox, "sid")->width);
  const bool id_fits = payload.message_id.size() <= id_width;
  if (!id_fits) logger::Log("Inbox message id too long to keep:", payload.message_id.size(), "bytes");
  auto stored = orm::Insert(model::kInbox, {{"sid", orm::Text(id_fits ? payload.message_id : std::string())},
                                            {"user_id", orm::Int(1)},
                                            {"device_id", orm::Int(1)},
                                            {"jid", orm::Text(payload.chat)},
                                            {"is_group", orm::Flag(payload.is_group)},
                                            {"content", orm::Text(payload.message_text)},
                                            {"preview", orm::Text(preview)},
                                            {"attachment", orm::Text(attachment.path)},
                                            {"payload", orm::Text(raw)},
                                            {"message_type", orm::Text(payload.message_type)},
                                            {"details", orm::Text(details)},
                                            {"reply_to", orm::Text(quoted)},
                                            {"inbox_status", orm::Text("received")}});
  if (!stored) logger::Log("Inbox row not stored:", stored.error().text);
}

// An edit or a deletion for everyone, marked on the stored message it changes.
void ReviseStoredMessage(const json& data, const InboundKind& kind, const std::string& chat, orm::Time at) {
  if (kind.type != "edit" && kind.type != "revoke") return;
  inbox::Revision revision;
  revision.jid = chat;
  revision.message_id = kind.details.value("message_id", std::string());
  for (const char* field : {"sender", "sender_alt"}) {
    if (auto address = Member(data, field); !address.empty()) revision.made_by.push_back(address);
  }
  revision.by_account = helper::BoolMember(data, "from_me");
  if (kind.type == "edit") revision.edited_text = kind.details.value("text", std::string());
  revision.at = at;
  if (auto changed = inbox::ApplyRevision(revision); !changed)
    logger::Log("Inbox " + kind.type + " not applied:", changed.error().text);
}

// Keeps the sender's push name in the contact list ({name} of the auto-responder reads it).
void SyncContact(const Address& sender, const std::string& push_name) {
  // Senders still in LID form are skipped, since their user part is not a phone number.
  if (push_name.empty() || sender.server != "s.whatsapp.net") return;
  const auto jid = sender.Text();
  auto found = orm::FindFirst(model::kContact, {{"jid", orm::Text(jid)}});
  // A failed lookup is not the same as no match: inserting here could duplicate a contact that
  // exists.
  if (!found) return;
  if (found->has_value()) {
    // Writes only when the name changed, so repeated messages from one sender cost a lookup and no
    // update.
    if ((*found)->TextOf("push_name") != push_name) {
      (void)orm::UpdateById(model::kContact, static_cast<std::uint64_t>((*found)->IntOf("id")),
                            {{"push_name", orm::Text(push_name)}});
    }
    return;
  }
  (void)orm::Insert(model::kContact, {{"jid", orm::Text(jid)},
                                      {"phone", orm::Text(sender.user)},
                                      {"contact_type", orm::Text("individual")},
                                      {"push_name", orm::Text(push_name)}});
}

}  // namespace

void WebhookInbox(const json& data) {
  const auto chat = PreferPhoneForm(data, "chat", "chat_alt");
  if (chat.user == "status") {
    logger::Verbose("Status message received");
    return;
  }
  logger::WriteStdout("");
  logger::Log("Message received");
  const json message = data.value("message", json::object());
  const auto sender = PreferPhoneForm(data, "sender", "sender_alt");
  const bool from_me = helper::BoolMember(data, "from_me");
  const bool is_group = helper::BoolMember(data, "is_group");
  const auto chat_text = chat.Text();
  const bool broadcast = chat.server == "broadcast" && chat.user != "status" &&
                         (!from_me || !Member(data, "broadcast_owner").empty());

  std::string message_json;
  std::string raw_json;
  try {
    message_json = message.dump(-1, ' ', false, json::error_handler_t::replace);
    raw_json = data.value("raw", json()).dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const json::exception& e) {
    logger::WriteStdout(e.what());
    return;
  }
  logger::Log("Inbox from     :", chat_text);
  if (broadcast || helper::BoolMember(data, "multicast")) {
    logger::Log("Broadcast or multicast");
    return;
  }
  if (chat_text.find("status") != std::string::npos && appsetting::GetBool("webhook.ignore_status")) {
    logger::Log("WhatsApp Status");
    return;
  }
  const auto kind = ClassifyMessage(message, message_json, data.value("poll_vote", json()));
  const auto timestamp =
      std::chrono::system_clock::time_point(std::chrono::seconds(helper::IntMember(data, "timestamp")));
  const bool record_inbox = appsetting::GetBool("whatsapp.record_inbox");
  if (from_me && is_group && !appconfig::GetBool("webhook.send_my_message") &&
      !appconfig::GetBool("webhook.send_my_message_on_group")) {
    logger::Log("Don't process my message");
    // The account deleting a member's message as the group's admin still marks the stored message.
    if (record_inbox)
      ReviseStoredMessage(data, kind, chat_text, std::chrono::floor<std::chrono::seconds>(timestamp));
    return;
  }

  const auto& text = kind.text;
  Attachment attachment;
  if (appconfig::GetBool("webhook.save_media")) {
    attachment = SaveAttachment(data, message, kind);
  } else if (!kind.media.empty()) {
    logger::Log("Attachment not saved: the configuration key webhook.save_media is off");
  }

  const auto type = chat_text.find("status") != std::string::npos ? std::string("status") : kind.type;
  metrics::InboundMessages().With({type}).Inc();  // ClassifyMessage's names: a bounded set
  const auto context = GetInboxContext(message);
  const auto push_name = Member(data, "push_name");
  std::string group_name;
  if (is_group) {
    if (auto name = GetGroupName(chat_text)) group_name = *name;
    // Kept in the contact list, where the dashboard's conversations (in any process) find the name.
    if (auto kept = inbox::RememberGroupName(chat_text, group_name); !kept)
      logger::Log("Group name not kept:", kept.error().text);
  }
  std::string my_name;
  {
    std::lock_guard lock(identity_mutex);
    my_name = own_push_name;
  }

  wawebhook::OutputWebhook payload;
  payload.chat = chat_text;
  payload.sender = sender.Text();
  payload.sender_push_name = push_name;
  payload.sender_phone = sender.user;
  payload.is_group = is_group;
  payload.is_from_me = from_me;
  payload.message_id = Member(data, "id");
  payload.message_type = type;
  payload.message_text = text;
  payload.message_timestamp = wawebhook::FormatMessageTime(timestamp);
  if (!attachment.id.empty()) {
    // Receivers have no dashboard session: the link carries its own expiring permission.
    const auto file = TodayFolder() + attachment.id;
    payload.attachment_url = utils::SignMediaLink("/download/v1/" + file, file);
  }
  payload.attachment_id = attachment.id;
  payload.attachment_type = attachment.type;
  payload.attachment_name = attachment.name;
  payload.from_id = sender.user + "@s.whatsapp.net";
  payload.from_name = push_name;
  payload.from_group_id = is_group && !from_me ? chat_text : "";
  payload.from_group_name = is_group && !from_me ? group_name : "";
  payload.to_id = is_group ? "" : (from_me ? chat_text : JID());
  payload.to_name = !is_group && !from_me ? my_name : "";
  payload.to_group_id = is_group ? chat_text : "";
  payload.to_group_name = is_group ? group_name : "";
  payload.context = context.AsMap();
  payload.details = kind.details;
  wawebhook::SendWebhooksAction(is_group, from_me, raw_json, payload);
  NotifyInbound(data, payload);

  if (record_inbox) {
    if (!from_me) RecordInbox(payload, kind, context.id, attachment, raw_json);
    ReviseStoredMessage(data, kind, chat_text, std::chrono::floor<std::chrono::seconds>(timestamp));
  }
  if (!from_me && appconfig::GetBool("app.sync_contacts")) SyncContact(sender, push_name);
  state::RequestHomeRefresh();

  if (appconfig::GetBool("whatsapp.disable_autoresponse") || appconfig::GetBool("webhook.disable_outbox")) {
    logger::Log("Inbox not processed");
    return;
  }
  if (appconfig::GetBool("webhook.disable_outbox_group") && is_group) {
    logger::Log("Dont send to group");
    return;
  }
  // A reaction, a vote, an edit or a deletion says nothing new to the account: no rule answers it (a rule
  // with an empty trigger would otherwise answer every one of them).
  if (kind.changes_earlier) {
    logger::Log("No autoreply for a " + kind.type);
    return;
  }
  logger::Log("Do autoreply");
  StartAutoreply(
      InboxEntry{payload.message_id, from_me, is_group, chat_text, push_name, kind.type, text, timestamp});
}

// Dispatches by event name. A "connected" event stores the push name that later incoming
// one-to-one messages report as to_name; until one arrives that field is empty.
void HandleBridgeEvent(const BridgeEvent& event) {
  try {
    if (event.name == "message") {
      WebhookInbox(event.data);
    } else if (event.name == "receipt") {
      (void)HandleReceipt(event.data);
    } else if (event.name == "connected") {
      std::lock_guard lock(identity_mutex);
      own_push_name = Member(event.data, "push_name");
    }
  } catch (const std::exception& e) {
    // A malformed event must not end the event thread: it is dropped with one line.
    logger::Log("Inbound event dropped:", e.what());
  }
}

// The handler, the outbox hook and the trigger reload are set up unconditionally; durable webhooks
// start only when enabled.
void InstallInbound() {
  SetMessageHandler(&HandleBridgeEvent);
  SetOutboxHook(&wawebhook::SendOutboxWebhook);
  utils::ReloadAutoresponseTriggers();
  if (wawebhook::durable::Enabled()) wawebhook::durable::Start();
}

}  // namespace zelvora::wamd
