// app/modules/appserver/api/threads/threads.hpp: conversations built on the deliveries table: the list (one
// line per chat, or one chat's messages), one message, and resending a message.
// Thread: handlers run on workers, any number at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "helper/result.hpp"
#include "modules/appserver/router.hpp"
#include "modules/utils/paging.hpp"

namespace zelvora::appserver::api::threads {

// A query integer; a value that does not parse counts as absent (0) and is logged.
std::int64_t QueryInt(const Request& request, std::string_view key);

// The paging of the media list and of one recipient's messages: "page" from 1, "limit" from 24 up to
// `max_limit`, "sort" asc or desc (default desc), "sort_by" id or date (default id); other values fall back
// to the defaults. The page is capped so the offset always fits the database's integer.
struct ListQuery {
  std::int64_t page = 1;
  std::int64_t limit = 24;
  std::string sort = "desc";
  std::string sort_by = "id";

  std::int64_t Offset() const { return utils::PageOffset(page, limit); }
};
ListQuery ReadListQuery(const Request& request, std::int64_t max_limit);

// The "pagination" object those lists answer with.
nlohmann::ordered_json Pagination(const ListQuery& query, std::int64_t total);

void GetThreadIndex(Request& request, Response& response);
void GetThreadSingle(Request& request, Response& response);
void SingleMessageAction(Request& request, Response& response);

// Queues a copy of delivery `id` as a new pending row, in one statement that copies only while the original
// is not pending itself: a message still queued or being sent right now is never queued a second time.
// The copy is a message of its own with a new sid: its WhatsApp message id derives from the sid, and a
// phone drops a second message under an id it already has; a lookup or removal by sid also names one row.
// Returns the new row (id 0 when nothing was copied).
struct ResentCopy {
  std::uint64_t id = 0;
  std::string sid;
};
helper::Result<ResentCopy> ResendDelivery(std::uint64_t id);

}  // namespace zelvora::appserver::api::threads
