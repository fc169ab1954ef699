// app/modules/appserver/api/message/delete_request.hpp: the body of DELETE "/api/v1/messages".
// Thread: any (pure).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "helper/result.hpp"

namespace zelvora::appserver::api::message {

struct DeleteRequest {
  std::vector<std::string> sids;  // the texts of `sid`; other element kinds are skipped
  std::string tag;                // "" when absent or empty
  bool Empty() const { return sids.empty() && tag.empty(); }
};

// {"sid":["..."],"tag":"..."}: a body that is not a JSON object, a `sid` that is not an array or a
// `tag` that is not a text is an error ("Request invalid" to the client). `null` is an empty request.
helper::Result<DeleteRequest> ParseDeleteRequest(std::string_view body);

}  // namespace zelvora::appserver::api::message
