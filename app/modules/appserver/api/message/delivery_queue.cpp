// app/modules/appserver/api/message/delivery_queue.cpp
#include "modules/appserver/api/message/delivery_queue.hpp"

#include "model/model.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::appserver::api::message {

// Collects the columns of the delivery and of its metadata first, then hands both to a single
// insert call, which is what keeps them in one transaction. Calling two separate inserts here
// would break that.
helper::Result<std::uint64_t> QueueDelivery(const NewDelivery& delivery,
                                            const std::vector<DeliveryMeta>& meta) {
  // The engine's single user and device.
  constexpr std::int64_t kOwner = 1;
  // `send_after_unix` and `send_after` hold the same moment in two forms, so both must come from
  // the same field.
  orm::Values values{{"sid", orm::Text(delivery.sid)},
                     {"rel_id", orm::Int(kOwner)},
                     {"holder_id", orm::Int(kOwner)},
                     {"jid", orm::Text(delivery.jid)},
                     {"message_type", orm::Text(delivery.message_type)},
                     {"content", orm::Text(delivery.content)},
                     {"delivery_status", orm::Text("pending")},
                     {"send_after_unix", orm::Int(delivery.send_after_unix)},
                     {"send_after", orm::Time(std::chrono::seconds(delivery.send_after_unix))}};
  // Unset fields are left out of the insert, which lets the column defaults apply. A field set to
  // "" is still written, as an empty text.
  if (delivery.attachment) values.emplace_back("attachment", orm::Text(*delivery.attachment));
  if (delivery.attachment_name) values.emplace_back("attachment_name", orm::Text(*delivery.attachment_name));
  if (delivery.priority) values.emplace_back("priority", orm::Int(*delivery.priority));
  if (delivery.commit_tag) values.emplace_back("commit_tag", orm::Text(*delivery.commit_tag));
  if (delivery.payload) values.emplace_back("payload", orm::Text(*delivery.payload));

  // These rows carry no `rel_id`, because the delivery has no id yet; the insert call is given
  // that column's name to link them.
  std::vector<orm::Values> meta_rows;
  for (const auto& row : meta) {
    meta_rows.push_back({{"meta_type", orm::Text("delivery")},
                         {"meta_key", orm::Text(row.key)},
                         {"value", orm::Text(row.value)},
                         {"data_type", orm::Text(row.data_type)}});
  }
  return orm::InsertWithChildren(model::kMessageDelivery, values, model::kMetadata, "rel_id", meta_rows);
}

}  // namespace zelvora::appserver::api::message
