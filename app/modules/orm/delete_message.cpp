// app/modules/orm/delete_message.cpp: the --delete-message one-shot action.
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::orm {

// Looks the row up before deleting it, because the lookup separates two cases: an error in the
// result means the database failed, while an empty optional inside a good result means no such
// row.
int DeleteMessageFlag(std::int64_t id) {
  auto row = FindById(model::kMessageDelivery, static_cast<std::uint64_t>(id));
  if (!row) {
    logger::Print("Error reading the message:", row.error().text);
    return 1;
  }
  if (!row->has_value()) {
    logger::Print("Message not found");
    return 0;
  }
  if (auto deleted = DeleteById(model::kMessageDelivery, static_cast<std::uint64_t>(id)); !deleted) {
    logger::Print("Error deleting the message:", deleted.error().text);
    return 1;
  }
  logger::Print("Message deleted");
  return 0;
}

}  // namespace zelvora::orm
