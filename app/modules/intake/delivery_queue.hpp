// app/modules/intake/delivery_queue.hpp: writing pending deliveries for the engine's delivery loop, with
// the metadata rows that change what is sent (variables, quote, context) and the recipient registrations
// of the same requests.
//
// Group commit: every request hands its rows to the one writer thread. While it commits, further
// requests queue; its next transaction takes every request queued so far (up to kMaxRowsPerCommit rows),
// writes all their rows (multi-row INSERTs on MySQL, one prepared statement per table on SQLite), commits,
// and tells each request its ids. So a request is answered only after its rows are committed (durable
// against a crash of this process), and under load one commit serves many requests. Requests that wait
// hold no thread (SubmitRequest); CommitRequest is the blocking form.
//
// Invariants:
// 1. A delivery is never visible without its metadata: both are in the same transaction.
// 2. A request's rows are all written or none: when a group fails, each of its requests is retried alone,
//    so one failing request does not fail the others, and a request that fails alone gets the error.
// 3. Each distinct recipient of a group is registered once (the last text queued to it is its preview).
// 4. Requests are written in the order they were submitted; the writer empties its queue before the
//    process ends.
//
// Thread: any. Never wait for a commit while holding a database lease (the writer leases the connection;
// on SQLite there is only one).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "helper/result.hpp"

namespace zelvora::intake {

// The columns an intake sets; anything left unset keeps its column default (priority 50, is_group 0...).
struct NewDelivery {
  std::string sid;  // a new UUID
  std::string jid;
  std::string message_type;
  std::string content;
  std::optional<std::string> attachment;
  std::optional<std::string> attachment_name;
  std::optional<std::int64_t> priority;
  std::optional<std::string> commit_tag;
  std::optional<std::string> payload;
  std::optional<std::string> details;  // the kind's own fields as a JSON object text (kinds beyond text,
                                       // image and document, and replies); unset for the others
  std::int64_t send_after_unix = 0;
};

// One metadata row of a delivery (`meta_type` "delivery", `rel_id` the delivery's id).
struct DeliveryMeta {
  std::string key;
  std::string value;
  std::string data_type;
  bool operator==(const DeliveryMeta&) const = default;
};

struct QueuedDelivery {
  NewDelivery delivery;
  std::vector<DeliveryMeta> meta;
};

// A destination to create or refresh as a Recipient row, with the text that becomes its preview.
struct RecipientRegistration {
  std::string jid;
  std::string text;
};

// Everything one request writes.
struct WriteRequest {
  std::vector<QueuedDelivery> deliveries;
  std::vector<RecipientRegistration> registrations;
};

// The most rows one commit takes; a larger backlog is written by the next commits.
inline constexpr std::size_t kMaxRowsPerCommit = 20000;

// The outcome of one request: the new delivery ids in the order given, once committed. Error: nothing of
// this request was written (code "db" with the driver's text).
using Committed = std::function<void(helper::Result<std::vector<std::uint64_t>>)>;

// Queues the request's rows (deliveries as "pending" for user 1 and device 1) and returns at once. `done`
// runs once, on the writer thread, after the commit: it must not block or wait for another commit.
void SubmitRequest(WriteRequest request, Committed done);

// The same, waiting for the outcome.
helper::Result<std::vector<std::uint64_t>> CommitRequest(const WriteRequest& request);

// One delivery and its metadata; the id of the new row.
helper::Result<std::uint64_t> QueueDelivery(const NewDelivery& delivery,
                                            const std::vector<DeliveryMeta>& meta = {});

}  // namespace zelvora::intake
