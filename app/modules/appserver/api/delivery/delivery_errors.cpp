// app/modules/appserver/api/delivery/delivery_errors.cpp: see delivery_errors.hpp.
#include "modules/appserver/api/delivery/delivery_errors.hpp"

#include <string>

#include "model/model.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::appserver::api::delivery {

// Collects the recorded errors of a set of deliveries with one bound IN query and groups the rows
// by delivery id, so that a caller can look up each delivery without a query of its own.
std::map<std::int64_t, nlohmann::ordered_json> ErrorsOf(const std::vector<std::int64_t>& ids,
                                                        ErrorLogging logging) {
  std::map<std::int64_t, nlohmann::ordered_json> out;
  // MySQL rejects an empty "IN ()", so no query is built without ids.
  if (ids.empty()) return out;
  std::string marks;
  std::vector<orm::Value> params;
  for (const auto id : ids) {
    // Three ids give "?, ?, ?", one mark for each value pushed below.
    marks += marks.empty() ? "?" : ", ?";
    params.push_back(orm::Int(id));
  }
  auto rows = orm::Query("SELECT message_id, error_type, content FROM " +
                             orm::QuoteName(orm::TableName(model::kMessageError)) + " WHERE message_id IN (" +
                             marks + ") ORDER BY message_id ASC, id ASC",
                         params);
  if (!rows) return out;
  for (const auto& row : *rows) {
    // operator[] creates a null entry on the first error of a delivery, and push_back makes it an
    // array.
    out[row.IntOf("message_id")].push_back(
        nlohmann::ordered_json{{"type", row.TextOf("error_type")}, {"error_content", row.TextOf("content")}});
  }
  if (logging == ErrorLogging::kEachDelivery) {
    for (const auto& [id, list] : out) logger::Log(id, list.dump());
  }
  return out;
}

}  // namespace zelvora::appserver::api::delivery
