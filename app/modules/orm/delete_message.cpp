// app/modules/orm/delete_message.cpp: the --delete-message one-shot action.
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::orm {

void DeleteMessageFlag(std::int64_t id) {
  auto row = FindById(model::kMessageDelivery, static_cast<std::uint64_t>(id));
  if (!row || !row->has_value()) {
    logger::Print("Message not found");
    return;
  }
  logger::Print("Message deleted");
  (void)DeleteById(model::kMessageDelivery, static_cast<std::uint64_t>(id));
}

}  // namespace zelvora::orm
