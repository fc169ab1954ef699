// app/modules/appserver/api/threads/threads.hpp: conversations built on the deliveries table: the list (one
// line per chat, or one chat's messages), one message, and resending a message.
// Thread: handlers run on workers, any number at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "helper/result.hpp"
#include "modules/appserver/router.hpp"

namespace zelvora::appserver::api::threads {

// A query integer; a value that does not parse counts as absent (0) and is logged.
std::int64_t QueryInt(const Request& request, std::string_view key);

void GetThreadIndex(Request& request, Response& response);
void GetThreadSingle(Request& request, Response& response);
void SingleMessageAction(Request& request, Response& response);

// Queues a copy of delivery `id` as a new pending row, in one statement that copies only while the original
// is not pending itself: a message still queued or being sent right now is never queued a second time.
// Returns the new id, 0 when nothing was copied.
helper::Result<std::uint64_t> ResendDelivery(std::uint64_t id);

}  // namespace zelvora::appserver::api::threads
