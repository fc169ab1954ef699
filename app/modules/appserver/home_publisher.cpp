// app/modules/appserver/home_publisher.cpp: the live-update publisher (WithWebSocketHome).
// One job every 3 seconds on the server's timer, run on a worker: when a refresh was requested since the
// last publication, count the deliveries once and publish the counts. The query runs at most once per
// period whatever the number of sockets or requests; sockets only read the publication.
#include <chrono>
#include <memory>

#include "helper/timeutil.hpp"
#include "model/model.hpp"
#include "modules/appserver/appserver.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"
#include "state/state.hpp"

namespace zelvora::appserver {
namespace {

constexpr std::chrono::seconds kPublishPeriod{3};

}  // namespace

nlohmann::json HomeStats() {
  // "Today" is the operator's day in the configured zone; updated_at is stored in UTC.
  const auto today = helper::LocalDayAsUtc(orm::Now());
  auto rows = orm::Query(
      "SELECT COUNT(*) AS total, "
      "COALESCE(SUM(CASE WHEN delivery_status = 'sent' THEN 1 ELSE 0 END), 0) AS total_sent, "
      "COALESCE(SUM(CASE WHEN delivery_status = 'pending' THEN 1 ELSE 0 END), 0) AS total_pending, "
      "COALESCE(SUM(CASE WHEN delivery_status = 'error' THEN 1 ELSE 0 END), 0) AS total_error, "
      "COALESCE(SUM(CASE WHEN delivery_status = 'sent' AND updated_at >= ? AND updated_at < ? THEN 1 ELSE 0 "
      "END), 0) "
      "AS sent_today FROM " +
          orm::QuoteName(orm::TableName(model::kMessageDelivery)),
      {orm::Value{today.begin}, orm::Value{today.end}});
  if (!rows || rows->empty()) {
    if (!rows) logger::Log("Reload homepage data failed:", rows.error().text);
    return {{"stats_error", nullptr},
            {"stats_pending", nullptr},
            {"stats_sent", nullptr},
            {"stats_sent_today", nullptr},
            {"stats_total", nullptr}};
  }
  const auto& row = rows->front();
  return {{"stats_total", row.IntOf("total")},
          {"stats_sent", row.IntOf("total_sent")},
          {"stats_pending", row.IntOf("total_pending")},
          {"stats_error", row.IntOf("total_error")},
          {"stats_sent_today", row.IntOf("sent_today")}};
}

void WithWebSocketHome(HttpServer& server) {
  auto last_published =
      std::make_shared<std::int64_t>(helper::UnixTimestamp());  // only the job touches it, one run at a time
  server.Every(kPublishPeriod, [last_published] {
    if (state::WsTimestampHome() < *last_published) return;
    auto payload = HomeStats();
    // The device card follows the link live. The channel is public: the state word and the next attempt
    // only; the reason (texts of the bridge) is for signed-in callers (GET /api/device).
    const auto connection = state::ConnectionJson();
    payload["connection"] = {{"state", connection["state"]},
                             {"next_attempt_at", connection["next_attempt_at"]}};
    const auto now = helper::UnixTimestamp();
    state::Publish(now, "updates", std::move(payload));
    *last_published = now;
    logger::Log("Reload homepage data");
  });
}

}  // namespace zelvora::appserver
