// app/model/tables.cpp: the column lists of every record.
// Reading guide: {name, type, width, default, index}. A width of 0 is an unlimited text; a default of nullptr
// means "none" while "" is the empty text. Numeric defaults are written as decimal text.
#include <array>

#include "model/model.hpp"

namespace zelvora::model {
namespace {

constexpr auto kUint = ColumnType::kUint;
constexpr auto kInt = ColumnType::kInt;
constexpr auto kInt8 = ColumnType::kInt8;
constexpr auto kText = ColumnType::kText;
constexpr auto kTime = ColumnType::kTime;
constexpr auto kTimeOpt = ColumnType::kNullableTime;
constexpr auto kIdx = Index::kPlain;
constexpr auto kUniq = Index::kUnique;
constexpr auto kPrefixIdx = Index::kPrefix;
constexpr auto kNo = Index::kNone;

constexpr std::array kMessageDeliveryColumns = std::to_array<Column>({
    {"sid", kText, 36, nullptr, kIdx},  // intake reads new ids back by sid; deletion finds rows by it
    {"rel_id", kUint, 0, "0", kIdx},
    {"holder_id", kUint, 0, "0", kIdx},
    {"tag_id", kUint, 0, "0"},
    {"contact_id", kUint, 0, "0"},
    {"parent_id", kUint, 0, "0"},
    {"jid", kText, 128, nullptr, kIdx},
    {"message_type", kText, 0, "text", kIdx},
    {"message_id", kUint, 0, "0"},
    {"content", kText},
    {"attachment", kText},
    {"attachment_name", kText},
    // The WhatsApp id of the sent message, as the bridge answered it: every receipt and every reply, edit or
    // deletion target is looked up by it. Unlimited, so that no answer of the bridge is ever refused (the
    // row would stay pending and go out again).
    {"token", kText, 0, nullptr, kPrefixIdx},
    {"delivery_status", kText, 0, "pending", kIdx},
    {"read_status", kInt8, 0, "0"},
    {"priority", kInt8, 0, "50", kIdx},
    {"attempt", kInt8, 0, "0"},
    // 1 from the claim before a send until its outcome is stored: a row found so at start was interrupted
    // by a crash, not refused (the index finds those few rows without a scan).
    {"in_flight", kInt8, 0, "0", kIdx},
    {"interruptions", kInt8, 0, "0"},  // sends of the row a crash interrupted (not counted in attempt)
    {"is_scheduled", kInt8, 0, "0"},
    {"is_group", kInt8, 0, "0"},
    {"commit_tag", kText, 36, "", kIdx},
    {"payload", kText},
    // The kind's own fields as a JSON object (a poll's options, a location, a reaction's target...);
    // NULL for the text, image and document rows that need none.
    {"details", kText},
    {"send_after_unix", kInt, 0, nullptr, kIdx},
    {"send_after", kTime, 0, nullptr, kIdx},
    {"delivered_at", kTimeOpt},
    {"read_at", kTimeOpt},
});

constexpr std::array kMessageErrorColumns = std::to_array<Column>({
    {"message_id", kUint, 0, "0", kIdx},
    {"error_type", kText, 24, "delivery", kIdx},
    {"content", kText},
    {"format", kText, 8, "text", kIdx},
    {"is_private", kInt8, 0, "0"},
});

// The unique setting_key makes the database refuse a second row for the same key, so a writer must
// update an existing setting rather than insert it again.
constexpr std::array kSettingColumns = std::to_array<Column>({
    {"setting_key", kText, 0, nullptr, kUniq},
    {"setting_value", kText},
    {"data_type", kText, 16, "string"},
});

constexpr std::array kLogColumns = std::to_array<Column>({
    {"log_type", kText, 24, "app"},
    {"category", kText, 16, "error"},
    {"location", kText},
    {"message", kText},
});

// The plain indexes do not stop duplicates: two rows may have equal rel_id, meta_type and
// meta_key, so keeping them distinct is up to the writer.
constexpr std::array kMetadataColumns = std::to_array<Column>({
    {"rel_id", kUint, 0, nullptr, kIdx},
    {"meta_type", kText, 32, "delivery", kIdx},
    {"meta_key", kText, 128, nullptr, kIdx},
    {"value", kText},
    {"data_type", kText, 16, "string", kIdx},
});

// _id is a separate text column from the common id: FindColumn returns kIdColumn for id and this
// list's row for _id.
constexpr std::array kLoginOtpColumns = std::to_array<Column>({
    {"attempts", kInt, 0, "0"},
    {"expire_at", kTimeOpt},
    {"code", kText, 16, nullptr, kIdx},
    {"login_status", kText, 16, "pending", kIdx},
    {"_id", kText, 36, nullptr, kIdx},
    {"identity", kText},
});

// Column names are compared exactly, so queries must spell busines_name as it stands here. jid has
// a plain index, so contacts may share one, unlike in kRecipientColumns.
constexpr std::array kContactColumns = std::to_array<Column>({
    {"jid", kText, 64, nullptr, kIdx},
    {"phone", kText, 64, nullptr, kIdx},
    {"contact_type", kText, 16, "individual"},
    {"busines_name", kText, 255},
    {"push_name", kText, 255},
    {"payload", kText},
    {"contact_status", kText, 0, "active", kIdx},
    {"is_verified", kInt8, 0, "0"},
});

// jid is unique, so a second insert for the same jid fails. SetDefault does not write total_draft
// or total_message, which fall back to the default 0 here, while payload has no default and gets
// its first value from SetDefault.
constexpr std::array kRecipientColumns = std::to_array<Column>({
    {"jid", kText, 64, nullptr, kUniq},
    {"phone", kText, 64, nullptr, kIdx},
    {"recipient_type", kText, 32, "individual", kIdx},
    {"name", kText, 255, ""},
    {"total_draft", kInt, 0, "0"},
    {"total_delivered", kInt, 0, "0"},
    {"total_error", kInt, 0, "0"},
    {"total_message", kInt, 0, "0"},
    {"on_whatsapp", kInt, 0, "1", kIdx},
    {"flagged", kInt8, 0, "0"},
    {"photo", kText, 0, ""},
    {"preview", kText, 255},
    {"payload", kText},
});

constexpr std::array kInboxColumns = std::to_array<Column>({
    // The message's WhatsApp id. 64 wide before: MySQL refused a longer one, and the message with it.
    {"sid", kText, 191, nullptr, kIdx},
    {"user_id", kUint, 0, "0"},
    {"device_id", kUint, 0, "0", kIdx},
    {"jid", kText, 191, nullptr, kIdx},
    {"contact_id", kUint, 0, "0"},
    {"group_id", kUint, 0, "0"},
    {"is_group", kInt8, 0, "0"},
    {"content", kText},
    {"preview", kText},
    {"attachment", kText, 0, ""},
    {"payload", kText},
    {"response", kText},
    {"token", kText, 64},
    {"message_type", kText, 0, "text"},
    {"event_checked", kInt8, 0, "0"},
    {"inbox_status", kText, 0, "pending"},
    {"details", kText},            // the kind's own fields as JSON (location, poll, ...), or empty
    {"reply_to", kText, 128, ""},  // WhatsApp id of the message this one quotes
    {"edited_text", kText},        // the sender's latest edit (content keeps what arrived first)
    {"edited_at", kTimeOpt},       // when that edit was made
    {"revoked_at", kTimeOpt},      // deleted for everyone by its sender (the row is kept)
});

// file_size is text, so the database compares it by characters and 1000 sorts before 9; convert it
// before comparing sizes. parent_id and owner_id have no default, unlike holder_id, which falls
// back to 0.
constexpr std::array kMediaColumns = std::to_array<Column>({
    {"sid", kText, 0, nullptr, kIdx},
    {"section", kText, 0, "image"},
    {"holder_id", kUint, 0, "0", kIdx},
    {"mimetype", kText, 191},
    {"file_hash", kText, 36, nullptr, kIdx},
    {"file_type", kText, 191},
    {"file_name", kText, 191},
    {"file_path", kText},
    {"file_size", kText, 191},
    {"uploaded_filename", kText, 191},
    {"url", kText},
    {"payload", kText},
    {"parent_id", kUint},
    {"owner_id", kUint, 0, nullptr, kIdx},
    {"media_status", kText, 32, "publish", kIdx},
});

constexpr std::array kAutoResponseColumns = std::to_array<Column>({
    {"title", kText, 191},
    {"description", kText},
    {"trigger_text", kText, 255, nullptr, kIdx},
    {"action", kText, 32, "reply", kIdx},
    {"response_template", kText},
    {"response_message_type", kText, 32, "text", kIdx},
    {"response_attachment", kText},
    {"recipient", kText},
    {"filter_allow", kText},
    {"filter_disallow", kText},
    {"webhook_url", kText},
    {"webhook_headers", kText},
    {"webhook_body", kText},
    {"plugin", kText, 64, nullptr, kIdx},
    {"is_regex", kInt8, 0, "0"},
    {"enabled", kInt8, 0, "1", kIdx},
    {"embed_message", kInt8, 0, "0"},
    {"message_status", kText, 0, "active", kIdx},
    // How often the rule matched an incoming text (the dashboard's hit count), and when it last did.
    {"hit_count", kInt, 0, "0"},
    {"last_hit_at", kTime},
});

// expires_at is kTime, not the nullable kind, and has no default, so a null cannot stand for a key
// without an end and the insert has to supply a time.
constexpr std::array kApiKeyColumns = std::to_array<Column>({
    {"user_id", kUint, 0, "0", kIdx},
    {"holder_id", kUint, 0, "0", kIdx},
    {"key_type", kText, 32, "basic"},
    {"key_hash", kText, 128, nullptr, kIdx},
    {"key_prefix", kText, 64, nullptr, kIdx},
    {"key_scope", kText},
    {"box_key", kText},
    {"ip_whitelist", kText},
    {"ip_blacklist", kText},
    {"expires_at", kTime},
    {"hits", kInt, 0, "0"},
    {"key_status", kText, 0, "active", kIdx},
    {"payload", kText},
});

constexpr std::array kMessageThreadColumns = std::to_array<Column>({
    {"holder_id", kUint, 0, "0", kIdx},
    {"contact_id", kUint, 0, "0", kIdx},
    {"section", kText, 16, "outbox", kIdx},
    {"message_type", kText, 0, "text", kIdx},
    {"inbox_id", kUint, 0, "0", kIdx},
    {"outbox_id", kUint, 0, "0", kIdx},
    {"recipient_type", kText, 24, "individual", kIdx},
    {"attachment_id", kUint, 0, "0"},
    {"parent_id", kUint, 0, "0"},
    {"payload", kText},
    {"message_preview", kText},
    {"delivered_at", kTimeOpt},
    {"read_at", kTimeOpt},
});

constexpr std::array kAutoReplyColumns = std::to_array<Column>({
    {"account_id", kUint, 0, "0", kIdx},
    {"title", kText, 191},
    {"description", kText},
    {"trigger_type", kText, 32, "plain", kIdx},
    {"trigger_text", kText, 255, nullptr, kIdx},
    {"ai_processor", kText},
    {"recipient", kText},
    {"filter_allow", kText},
    {"filter_disallow", kText},
    {"plugin", kText, 64, nullptr, kIdx},
    {"is_regex", kInt8, 0, "0"},
    {"enabled", kInt8, 0, "1", kIdx},
    {"message_status", kText, 0, "active", kIdx},
});

// trigger_id is indexed but not unique, so several actions can share one trigger. sequence
// defaults to 0, so actions that leave it out tie with each other.
constexpr std::array kAutoReplyActionColumns = std::to_array<Column>({
    {"trigger_id", kUint, 0, "0", kIdx},
    {"action_type", kText, 32, "reply", kIdx},
    {"sequence", kInt, 0, "0"},
    {"reply_id", kUint, 0, "0", kIdx},
    {"webhook_url", kText},
    {"webhook_headers", kText},
    {"webhook_body", kText},
    {"action_status", kText, 0, "active", kIdx},
});

constexpr std::array kMessageTemplateColumns = std::to_array<Column>({
    {"account_id", kUint, 0, "0", kIdx},
    {"attachment_id", kUint, 0, "0"},
    {"name", kText},
    {"message_type", kText, 36, "text", kIdx},
    {"content", kText},
    {"header_type", kText, 36, "text"},
    {"header_text", kText},
    {"footer_text", kText},
    {"button_text", kText, 191},
    {"payload", kText},
    {"parent_id", kUint, 0, "0"},
    {"sequence", kInt, 0, "0"},
    {"has_variant", kInt8, 0, "0"},
    {"embed_context", kInt8, 0, "0"},
    {"template_status", kText, 0, "draft", kIdx},
});

constexpr std::array kTemplateButtonColumns = std::to_array<Column>({
    {"template_id", kUint, 0, "0", kIdx},
    {"sid", kText, 36, nullptr, kIdx},
    {"button_type", kText, 36, "reply"},
    {"button_text", kText, 191},
    {"button_value", kText},
    {"description", kText},
    {"code", kText, 191},
    {"sequence", kInt, 0, "0"},
    {"payload", kText},
    {"parent_id", kUint, 0, "0"},
    {"reply_id", kUint, 0, "0", kIdx},
    {"button_status", kText, 0, "draft", kIdx},
});

// The five with_ flags default to 1, so a webhook inserted with only a URL has all five switched
// on; a caller that wants fewer has to write 0.
constexpr std::array kWebhookColumns = std::to_array<Column>({
    {"holder_id", kUint, 0, "0", kIdx},
    {"webhook_url", kText},
    {"header_key", kText},
    {"header_value", kText},
    {"priority", kInt, 0, "1"},
    {"payload", kText},
    {"with_delivery_status", kInt8, 0, "1"},
    {"with_inbox", kInt8, 0, "1"},
    {"with_outbox", kInt8, 0, "1"},
    {"with_inbox_group", kInt8, 0, "1"},
    {"with_outbox_group", kInt8, 0, "1"},
});

// Schema upkeep does not create this table, so adding a row here adds no column to it. The list
// has to follow the real table, which another database owns.
constexpr std::array kMasterDeviceColumns = std::to_array<Column>({
    {"sid", kText, 0, nullptr, kIdx},
    {"user_id", kUint, 0, "0"},
    {"api_id", kUint, 0, "0"},
    {"phone_number", kText, 64},
    {"table_prefix", kText, 64},
    {"name", kText},
    {"description", kText},
    {"session_file", kText},
    {"online_status", kText, 32, "offline"},
    {"is_multi_device", kInt8, 0, "0"},
    {"is_pause", kInt8, 0, "0"},
    {"last_online", kTime},
    {"device_status", kText, 64, "pending"},
    {"sender_id", kUint, 0, "0"},
    {"sender_type", kText, 64, "sendermd"},
    {"sender_path", kText},
    {"sender_version", kText, 16, "1.0.0"},
    {"sender_today_hits", kInt, 0, "0"},
    {"sender_note", kText},
    {"sender_config", kText},
    {"sender_config_file", kText},
    {"payload", kText},
});

// A webhook post of the durable mode: stored before it is sent, removed once a receiver took it, retried
// with back-off until `expires_unix`. The same `webhook_id` goes out on every attempt.
constexpr std::array kWebhookDeliveryColumns = std::to_array<Column>({
    {"webhook_id", kText, 64, nullptr, kIdx},
    {"url", kText},
    {"body", kText},
    {"attempt", kInt, 0, "0"},
    {"next_attempt_unix", kInt, 0, "0", kIdx},
    {"expires_unix", kInt, 0, "0"},
    {"delivery_status", kText, 16, "pending", kIdx},
    {"last_error", kText},
    // Which receiver kind prepares (and signs) the post at each attempt: "standard" (ours) or "cloud".
    {"receiver_kind", kText, 16, "standard"},
});

// The post log behind the dashboard's webhook health: one row per post attempt to a receiver (every mode),
// pruned to the newest few hundred per receiver. `status_code` 0 means no HTTP answer (`error` says why);
// `delivery_id` links a durable attempt to its WebhookDelivery row (0 for plain and test posts).
constexpr std::array kWebhookPostColumns = std::to_array<Column>({
    {"url", kText},
    {"kind", kText, 16, "message"},
    {"status_code", kInt, 0, "0"},
    {"error", kText},
    {"duration_ms", kInt, 0, "0"},
    {"delivery_id", kInt, 0, "0"},
});

// P is joined to the name with nothing in between: prefix abc_ gives abc_settings, abc gives
// abcsettings, and ab, being under three characters, gives zlv_settings.
constexpr auto kP = Naming::kPrefixed;
// Q follows another rule: with the beta switch on, webhooks becomes mst_webhooks whatever the
// prefix; with it off, prefix ab gives abwebhooks and an empty one zelvora_webhooks.
constexpr auto kQ = Naming::kOwnName;
constexpr auto kAlways = CreatedWhen::kAlways;
constexpr auto kBeta = CreatedWhen::kWithAutoreplyBeta;

}  // namespace

const Table kMessageDelivery{"MessageDelivery", "message_deliveries", kP, kAlways, kMessageDeliveryColumns};
const Table kMessageError{"MessageError", "message_errors", kP, kAlways, kMessageErrorColumns};
const Table kSetting{"Setting", "settings", kP, kAlways, kSettingColumns};
const Table kMedia{"Media", "media", kP, kAlways, kMediaColumns};
const Table kInbox{"Inbox", "inboxes", kP, kAlways, kInboxColumns};
const Table kLog{"Log", "logs", kP, kAlways, kLogColumns};
const Table kAutoResponse{"AutoResponse", "auto_responses", kP, kAlways, kAutoResponseColumns};
const Table kContact{"Contact", "contacts", kP, kAlways, kContactColumns};
const Table kRecipient{"Recipient", "recipients", kP, kAlways, kRecipientColumns};
const Table kMessageThread{"MessageThread", "message_threads", kP, CreatedWhen::kWithThread,
                           kMessageThreadColumns};
const Table kMetadata{"Metadata", "metadata", kP, kAlways, kMetadataColumns};
const Table kTemplateButton{"TemplateButton", "template_button_v1", kQ, kBeta, kTemplateButtonColumns};
const Table kMessageTemplate{"MessageTemplate", "template_v1", kQ, kBeta, kMessageTemplateColumns};
const Table kAutoReply{"AutoReply", "auto_replies", kP, kBeta, kAutoReplyColumns};
const Table kAutoReplyAction{"AutoReplyAction", "autoreply_action_v1", kQ, kBeta, kAutoReplyActionColumns};
const Table kWebhook{"Webhook", "webhooks", kQ, kBeta, kWebhookColumns};
const Table kApiKey{"ApiKey", "api_keys", kP, kAlways, kApiKeyColumns};
const Table kLoginOtp{"LoginOtp", "login_otps", kP, kAlways, kLoginOtpColumns};
const Table kWebhookDelivery{"WebhookDelivery", "webhook_deliveries", kP, kAlways, kWebhookDeliveryColumns};
const Table kWebhookPost{"WebhookPost", "webhook_posts", kP, kAlways, kWebhookPostColumns};
const Table kMasterDevice{"MasterDevice", "master_devices", Naming::kFixed, CreatedWhen::kNever,
                          kMasterDeviceColumns};

}  // namespace zelvora::model
