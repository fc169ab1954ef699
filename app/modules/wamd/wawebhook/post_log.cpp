// app/modules/wamd/wawebhook/post_log.cpp: see post_log.hpp.
#include "modules/wamd/wawebhook/post_log.hpp"

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "helper/text.hpp"
#include "model/model.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::wamd::wawebhook::postlog {
namespace {

// Longer texts are cut: the log is for reading, and a receiver's error can be anything.
constexpr std::size_t kMaxErrorCharacters = 300;

// A receiver's answer may be any bytes: what is stored is valid UTF-8 (MySQL refuses anything else),
// invalid sequences replaced.
std::string ReadableText(std::string_view text) {
  const auto quoted = nlohmann::json(helper::Utf8Prefix(text, kMaxErrorCharacters))
                          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(quoted).get<std::string>();
}

std::string Table() {
  return orm::QuoteName(orm::TableName(model::kWebhookPost));
}

// True every kPruneEvery-th attempt of a receiver in this process.
bool PruneDue(const std::string& url) {
  static std::mutex mutex;  // guards: counts
  static std::map<std::string, std::int64_t> counts;
  std::lock_guard lock(mutex);
  if (counts.size() > 64) counts.clear();  // receivers come and go with the setting; the count is a hint
  return ++counts[url] % kPruneEvery == 1;
}

void Prune(const std::string& url) {
  // Two statements: MySQL refuses a DELETE whose subquery reads the same table.
  auto oldest_kept =
      orm::QueryInt("SELECT id FROM " + Table() + " WHERE url = ? ORDER BY id DESC LIMIT 1 OFFSET " +
                        std::to_string(kKeepPerReceiver - 1),
                    {orm::Text(url)});
  if (!oldest_kept || *oldest_kept <= 0) return;
  (void)orm::Exec("DELETE FROM " + Table() + " WHERE url = ? AND id < ?",
                  {orm::Text(url), orm::Int(*oldest_kept)});
}

std::string Rfc3339(const orm::Row& row) {
  const auto time = row.TimeOf("created_at");
  return time ? orm::ToRfc3339(*time) : "";
}

}  // namespace

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kTest:
      return "test";
    case Kind::kDurable:
      return "durable";
    case Kind::kMessage:
      break;
  }
  return "message";
}

bool Failed(const helper::Result<helper::HttpReply>& reply) {
  return !reply || reply->status >= 400;
}

void Record(const Attempt& attempt, const helper::Result<helper::HttpReply>& reply,
            std::int64_t duration_ms) {
  std::string error;
  if (!reply) {
    error = ReadableText(reply.error().text);
  } else if (reply->status >= 400) {
    error = ReadableText(reply->body);
  }
  auto stored = orm::Insert(model::kWebhookPost,
                            {{"url", orm::Text(attempt.receiver)},
                             {"kind", orm::Text(std::string(KindName(attempt.kind)))},
                             {"status_code", orm::Int(reply ? reply->status : 0)},
                             {"error", orm::Text(std::move(error))},
                             {"duration_ms", orm::Int(duration_ms)},
                             {"delivery_id", orm::Int(static_cast<std::int64_t>(attempt.delivery_id))}});
  if (!stored) {
    logger::Log("Webhook post log not written:", stored.error().text);
    return;
  }
  if (PruneDue(attempt.receiver)) Prune(attempt.receiver);
}

helper::Result<std::vector<ReceiverHealth>> Health(const std::vector<std::string>& urls) {
  std::vector<ReceiverHealth> out;
  for (const auto& url : urls) {
    ReceiverHealth health;
    health.url = url;
    auto counts = orm::Query(
        "SELECT COUNT(*) AS posts, SUM(CASE WHEN status_code = 0 OR status_code >= 400 "
        "THEN 1 ELSE 0 END) AS failures FROM " +
            Table() + " WHERE url = ?",
        {orm::Text(url)});
    if (!counts) return counts.error();
    if (!counts->empty()) {
      health.posts = counts->front().IntOf("posts");
      health.failures = counts->front().IntOf("failures");
    }
    auto rows = orm::Query("SELECT id, kind, status_code, error, duration_ms, delivery_id, created_at FROM " +
                               Table() + " WHERE url = ? ORDER BY id DESC LIMIT " +
                               std::to_string(kRecentPerReceiver),
                           {orm::Text(url)});
    if (!rows) return rows.error();
    for (const auto& row : *rows) {
      Entry entry{static_cast<std::uint64_t>(row.IntOf("id")),
                  row.TextOf("kind"),
                  static_cast<long>(row.IntOf("status_code")),
                  row.TextOf("error"),
                  row.IntOf("duration_ms"),
                  static_cast<std::uint64_t>(row.IntOf("delivery_id")),
                  Rfc3339(row),
                  false};
      entry.failed = entry.status_code == 0 || entry.status_code >= 400;
      health.recent.push_back(std::move(entry));
    }
    for (const char* which : {"success", "failure"}) {
      const bool success = std::string_view(which) == "success";
      auto last = orm::Query("SELECT created_at FROM " + Table() + " WHERE url = ? AND " +
                                 (success ? "status_code > 0 AND status_code < 400"
                                          : "(status_code = 0 OR status_code >= 400)") +
                                 " ORDER BY id DESC LIMIT 1",
                             {orm::Text(url)});
      if (!last) return last.error();
      if (last->empty()) continue;
      (success ? health.last_success_at : health.last_failure_at) = Rfc3339(last->front());
    }
    out.push_back(std::move(health));
  }
  return out;
}

}  // namespace zelvora::wamd::wawebhook::postlog
