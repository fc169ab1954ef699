// app/modules/inbox/daily.cpp: messages per calendar day in the gateway's zone, for the Home chart.
// The day boundaries are the zone's midnights turned into UTC (stored times are UTC), so a day of 23 or 25
// hours around a clock change counts right; each table is read once with one CASE column per day.
#include <date/tz.h>

#include <algorithm>

#include "modules/inbox/detail/sql.hpp"
#include "modules/inbox/inbox.hpp"

namespace zelvora::inbox {
namespace {

constexpr int kMaxDays = 31;

const date::time_zone* ZoneOrUtc(const std::string& zone) {
  try {
    return date::locate_zone(zone.empty() ? std::string("UTC") : zone);
  } catch (const std::exception&) {
    return date::locate_zone("UTC");
  }
}

// "SUM(CASE WHEN col >= ? AND col < ? THEN 1 ELSE 0 END) AS d0, ..." with the bounds appended to params.
std::string DayColumns(const std::string& column, const std::vector<orm::Time>& bounds,
                       std::vector<orm::Value>& params) {
  std::string sql;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += "SUM(CASE WHEN " + column + " >= ? AND " + column + " < ? THEN 1 ELSE 0 END) AS d" +
           std::to_string(i);
    params.push_back(bounds[i]);
    params.push_back(bounds[i + 1]);
  }
  return sql;
}

helper::Status CountInto(const std::string& table, const std::string& column, const std::string& status,
                         const std::vector<orm::Time>& bounds, std::vector<DayCount>& days,
                         std::int64_t DayCount::*field) {
  std::vector<orm::Value> params;
  const auto columns = DayColumns(column, bounds, params);
  std::string sql =
      "SELECT " + columns + " FROM " + table + " WHERE " + column + " >= ? AND " + column + " < ?";
  params.push_back(bounds.front());
  params.push_back(bounds.back());
  if (!status.empty()) {
    sql += " AND delivery_status = ?";
    params.push_back(orm::Text(status));
  }
  auto rows = orm::Query(sql, params);
  if (!rows) return rows.error();
  if (rows->empty()) return {};
  for (std::size_t i = 0; i < days.size(); ++i) days[i].*field = (*rows)[0].IntOf("d" + std::to_string(i));
  return {};
}

}  // namespace

helper::Result<std::vector<DayCount>> DailyCounts(int days, const std::string& zone,
                                                  std::chrono::system_clock::time_point now) {
  days = std::clamp(days, 1, kMaxDays);
  const auto* tz = ZoneOrUtc(zone);
  const auto today = date::floor<date::days>(tz->to_local(std::chrono::floor<std::chrono::seconds>(now)));
  std::vector<DayCount> out;
  std::vector<orm::Time> bounds;
  for (int i = days - 1; i >= -1; --i) {
    const date::local_days day = today - date::days(i);
    // A midnight that a clock change skips maps to the instant the day starts (choose::earliest).
    bounds.push_back(std::chrono::floor<std::chrono::seconds>(tz->to_sys(day, date::choose::earliest)));
    if (i >= 0) out.push_back({date::format("%F", day), 0, 0, 0});
  }
  if (auto s = CountInto(detail::Inboxes(), "created_at", "", bounds, out, &DayCount::inbound); !s)
    return s.error();
  if (auto s = CountInto(detail::Deliveries(), "updated_at", "sent", bounds, out, &DayCount::sent); !s)
    return s.error();
  if (auto s = CountInto(detail::Deliveries(), "updated_at", "error", bounds, out, &DayCount::failed); !s)
    return s.error();
  return out;
}

}  // namespace zelvora::inbox
