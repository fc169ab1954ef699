// app/modules/appserver/api/delivery/delivery.hpp: the outbox list, paged in SQL, and the bulk withdrawal of
// pending messages.
// Paging reads one page (LIMIT/OFFSET with bound values) plus one COUNT; the status and JID filters and the
// sort columns are all indexed, so a page costs the same on a table of a million rows.
// Thread: handlers run on workers, any number at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "modules/orm/orm.hpp"

#include "modules/appserver/router.hpp"

namespace zelvora::appserver::api::delivery {

void GetDeliveries(Request& request, Response& response);
void DoDeliveryActionRoute(Request& request, Response& response);
// The filtered rows as CSV (newest first, at most kMaxExportRows), for a spreadsheet.
void ExportDeliveries(Request& request, Response& response);
inline constexpr std::int64_t kMaxExportRows = 50000;

struct Paging {
  std::string status;  // "" = no status filter
  bool ascending = false;
  std::string sort_column = "id";  // always one of a fixed list of column names
  std::string jid;
  std::string search;
  // The dashboard's filters, beside the documented ones: a plain number ("6281…", "+62 812…", "0812…") or
  // an address matching a person and a group of that id; a text the content contains; a range of queue
  // days (YYYY-MM-DD, inclusive) in the gateway's zone. Empty: no filter.
  std::string number;
  std::string text;
  std::optional<orm::Time> created_from, created_before;
  std::string refused;  // a filter value that does not parse ("date_from"...), answered with code 400
  std::int64_t page = 1;
  std::int64_t perpage = 50;
};

// The normalised filter of a request.
Paging getPaging(const Request& request);

// Withdraws every pending delivery ("pending" -> "deleted") in one conditional statement; returns the
// number of rows changed.
std::int64_t actionClearPending();

}  // namespace zelvora::appserver::api::delivery
