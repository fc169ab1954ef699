// app/modules/appserver/api/home/stats.cpp: delivery counters, latest messages and the device settings.
#include "helper/text.hpp"
#include "helper/timeutil.hpp"
#include "model/model.hpp"
#include "modules/appserver/api/home/home.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/uploads.hpp"

namespace zelvora::appserver::api::home {
namespace {

using nlohmann::ordered_json;

// Supplies the database and settings parts of the home replies. Counters go through getStats,
// which picks a count query by name; the conversation list comes from a single query; and
// getSettings copies stored values into an ordered object. A failed query is turned into 0 or null
// here, so the handlers can build their reply without error handling, but they also cannot tell a
// failure from an empty table. Nothing is cached: the counts and the message list are queried on
// each call.
std::int64_t CountStatus(std::string_view status) {
  auto count = orm::Count(model::kMessageDelivery, {{"delivery_status", orm::Text(std::string(status))}});
  return count ? *count : 0;
}

std::int64_t CountSentToday() {
  // "Today" is the operator's day in the configured zone; updated_at is stored in UTC.
  const auto today = helper::LocalDayAsUtc(orm::Now());
  auto count =
      orm::QueryInt("SELECT COUNT(*) FROM " + orm::QuoteName(orm::TableName(model::kMessageDelivery)) +
                        " WHERE delivery_status = ? AND updated_at >= ? AND updated_at < ?",
                    {orm::Text("sent"), orm::Value{today.begin}, orm::Value{today.end}});
  return count ? *count : 0;
}

// An absent time becomes "", which keeps send_after and created_at strings in every entry.
std::string TimeText(const orm::Row& row, std::string_view column) {
  const auto time = row.TimeOf(column);
  return time ? orm::ToRfc3339(*time) : std::string();
}

// "/static" becomes "/static/", a value that already ends in a slash is unchanged, and an empty
// setting becomes "/".
std::string WithTrailingSlash(std::string url) {
  if (!url.ends_with('/')) url += '/';
  return url;
}

}  // namespace

std::int64_t getStats(std::string_view name) {
  if (name == "message_sent") return CountStatus("sent");
  if (name == "message_sent_today") return CountSentToday();
  if (name == "message_pending") return CountStatus("pending");
  if (name == "message_error") return CountStatus("error");
  // The total covers every status, including "deleted", so it can be larger than the sum of the
  // sent, pending and error counts.
  if (name == "message_total") {
    auto count = orm::Count(model::kMessageDelivery);
    return count ? *count : 0;
  }
  // An unknown name is not reported as an error, so a misspelt one looks like a counter that
  // stands at zero.
  return 0;
}

ordered_json GetContactsWithLatestMessage() {
  const auto table = orm::QuoteName(orm::TableName(model::kMessageDelivery));
  auto rows = orm::Query(
      "SELECT id, sid, jid, is_group, message_type, delivery_status, content, commit_tag, "
      "attachment, send_after, created_at FROM " +
      table + " WHERE id IN (SELECT MAX(id) FROM " + table +
      " GROUP BY jid) ORDER BY send_after DESC LIMIT 25");
  if (!rows || rows->empty()) return nullptr;
  const auto base_url = appsetting::GetString("app.base_url");
  ordered_json entries = ordered_json::array();
  for (const auto& row : *rows) {
    const auto type = row.TextOf("message_type");
    ordered_json entry;
    entry["id"] = row.IntOf("id");
    entry["sid"] = row.TextOf("sid");
    entry["jid"] = row.TextOf("jid");
    entry["recipient_type"] = row.IntOf("is_group") == 1 ? "group" : "individual";
    entry["message_type"] = type;
    entry["delivery_status"] = row.TextOf("delivery_status");
    entry["message_content"] = helper::Utf8Prefix(row.TextOf("content"), 128);
    entry["tag"] = row.TextOf("commit_tag");
    entry["thumbnail"] =
        type == "image" ? utils::AttachmentLink(row.TextOf("attachment"), base_url) : std::string();
    entry["send_after"] = TimeText(row, "send_after");
    entry["created_at"] = TimeText(row, "created_at");
    entries.push_back(std::move(entry));
  }
  return entries;
}

ordered_json getSettings() {
  using appsetting::GetBool;
  using appsetting::GetInt;
  using appsetting::GetString;
  ordered_json s;
  s["login"] = GetString("app.login");
  s["api_key"] = GetString("app.device_api_key");
  s["dashboard_message"] = GetString("app.dashboard_message");
  // The folder files are really stored in (the configuration key wins over the setting, and a missing
  // folder falls back), not the setting's text.
  s["upload_dir"] = utils::GetBaseUploadFolder();
  s["is_ipv6"] = GetBool("server.is_ipv6");
  s["assets_url"] = WithTrailingSlash(GetString("server.assets_url"));
  s["attachment_size"] = GetInt("server.attachment_size");
  s["server_cors"] = GetString("server.cors_origin");
  s["template_hot_reload"] = GetBool("server.template_reload");
  s["template_dir"] = GetString("server.template_dir");
  s["server_port"] = GetString("server.port");
  s["server_url"] = GetString("server.url");
  s["rest_api_url"] = GetString("server.rest_api_url");
  s["socket_url"] = GetString("server.socket_server_url");
  s["sender_skip_ping"] = GetBool("sender.skip_ping");
  s["autorestart_sender"] = GetBool("autorestart_sender.enabled");
  s["autorestart_sender_duration"] = GetInt("autorestart_sender.duration");
  s["autorestart_server"] = GetBool("autorestart_server.enabled");
  s["autorestart_server_duration"] = GetInt("autorestart_server.duration");
  s["adapter_woowa"] = GetBool("api_adapter.woowa");
  s["adapter_wablas"] = GetBool("api_adapter.wablas");
  s["adapter_wanotifid"] = GetBool("api_adapter.wanotifid");
  s["adapter_wanotifcom"] = GetBool("api_adapter.wanotifcom");
  s["adapter_starsender"] = GetBool("api_adapter.starsender");
  s["wa_version_major"] = GetInt("whatsapp.version_major");
  s["wa_version_minor"] = GetInt("whatsapp.version_minor");
  s["wa_version_patch"] = GetInt("whatsapp.version_patch");
  s["sleep_min"] = GetInt("whatsapp.min_sleep");
  s["sleep_max"] = GetInt("whatsapp.max_sleep");
  s["wa_simulate_typing"] = GetBool("whatsapp.simulate_typing");
  s["wa_typing_speed"] = GetInt("whatsapp.typing_speed");
  s["dev_enabled"] = GetBool("dev_mode.enabled");
  s["dev_send_interactive_dev"] = GetBool("dev_mode.enable_interactive_dev_message");
  s["base_url"] = GetString("app.base_url");
  s["auto_delete_inbox_media"] = GetBool("app.auto_delete_inbox");
  // No setting holds the removal age of inbox media; 0 says "no automatic removal age configured".
  s["auto_delete_inbox_media_duration"] = 0;
  s["smtp_schema"] = GetString("smtp.schema");
  s["smtp_user"] = GetString("smtp.user");
  s["smtp_host"] = GetString("smtp.host");
  s["smtp_port"] = GetInt("smtp.port");
  s["smtp_password"] = "";  // the stored password never leaves the server
  s["smtp_security"] = GetString("smtp.security");
  return s;
}

}  // namespace zelvora::appserver::api::home
