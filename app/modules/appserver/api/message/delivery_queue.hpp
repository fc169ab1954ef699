// app/modules/appserver/api/message/delivery_queue.hpp: writing one pending delivery for the engine's
// delivery loop, with the metadata rows that change what is sent (variables, quote, context).
// The delivery and its metadata are one transaction: the loop picks pending rows up at any moment, so a
// delivery must never be visible without its metadata, not even after a crash between the two inserts.
// Thread: any (each call leases its own database connection).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helper/result.hpp"

namespace zelvora::appserver::api::message {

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
  std::int64_t send_after_unix = 0;
};

// One metadata row of a delivery (`meta_type` "delivery", `rel_id` the delivery's id).
struct DeliveryMeta {
  std::string key;
  std::string value;
  std::string data_type;
  bool operator==(const DeliveryMeta&) const = default;
};

// Inserts the row as "pending" for user 1 and device 1, and its metadata in the same transaction.
// Returns the new row id.
helper::Result<std::uint64_t> QueueDelivery(const NewDelivery& delivery,
                                            const std::vector<DeliveryMeta>& meta = {});

}  // namespace zelvora::appserver::api::message
