// app/modules/appserver/api/delivery/delivery_errors.hpp: the recorded errors of deliveries, as the outbox
// and the conversation routes show them.
// Thread: any.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

namespace zelvora::appserver::api::delivery {

enum class ErrorLogging {
  kQuiet,
  kEachDelivery,  // one log line per delivery: its id and its list of errors
};

// The MessageError rows of the given deliveries, by delivery id, each {`type`, `error_content`} in the
// order they were recorded. Deliveries without errors, and every delivery on a query failure, are absent.
std::map<std::int64_t, nlohmann::ordered_json> ErrorsOf(const std::vector<std::int64_t>& ids,
                                                        ErrorLogging logging);

}  // namespace zelvora::appserver::api::delivery
