// app/modules/appserver/api/message/delete_request.cpp
#include "modules/appserver/api/message/delete_request.hpp"
#include "helper/json_input.hpp"

#include <nlohmann/json.hpp>

namespace zelvora::appserver::api::message {

helper::Result<DeleteRequest> ParseDeleteRequest(std::string_view body) {
  const auto doc = helper::ParseJsonInput(body);
  if (doc.is_discarded()) return helper::MakeError("bad_json", "body is not JSON");
  DeleteRequest request;
  if (doc.is_null()) return request;
  if (!doc.is_object()) return helper::MakeError("bad_shape", "body is not an object");
  if (const auto sid = doc.find("sid"); sid != doc.end() && !sid->is_null()) {
    if (!sid->is_array()) return helper::MakeError("bad_shape", "sid is not an array");
    // A stray number or object among the identifiers is skipped rather than failing the whole request:
    // the remaining identifiers still name rows the client wants gone.
    for (const auto& element : *sid) {
      if (element.is_string()) request.sids.push_back(element.get<std::string>());
    }
  }
  if (const auto tag = doc.find("tag"); tag != doc.end() && !tag->is_null()) {
    if (!tag->is_string()) return helper::MakeError("bad_shape", "tag is not a text");
    request.tag = tag->get<std::string>();
  }
  return request;
}

}  // namespace zelvora::appserver::api::message
