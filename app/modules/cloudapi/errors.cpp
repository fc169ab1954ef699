// app/modules/cloudapi/errors.cpp: see errors.hpp.
#include "modules/cloudapi/errors.hpp"

#include <nlohmann/json.hpp>

namespace zelvora::cloudapi {

std::string ErrorJson(const CloudError& error, std::string_view trace_id) {
  nlohmann::ordered_json body;
  body["message"] = error.message;
  body["type"] = error.type;
  body["code"] = error.code;
  if (error.subcode != 0) body["error_subcode"] = error.subcode;
  if (!error.details.empty())
    body["error_data"] = {{"messaging_product", "whatsapp"}, {"details", error.details}};
  body["fbtrace_id"] = trace_id;
  return nlohmann::ordered_json{{"error", body}}.dump(-1, ' ', true,
                                                      nlohmann::json::error_handler_t::replace);
}

CloudError InvalidToken() {
  return {401, "Invalid OAuth access token - Cannot parse access token", "OAuthException", 190, 0, ""};
}

CloudError NotPermitted() {
  return {403, "(#10) Application does not have permission for this action", "OAuthException", 10, 0, ""};
}

CloudError UnknownObject(std::string_view id) {
  return {
      400,
      "Unsupported request - method type: post. Object with ID '" + std::string(id) +
          "' does not exist, cannot be loaded due to missing permissions, or does not support this operation",
      "GraphMethodException",
      100,
      33,
      ""};
}

CloudError InvalidParameter(std::string_view details) {
  return {400, "(#100) Invalid parameter", "OAuthException", 100, 0, std::string(details)};
}

CloudError MissingParameter(std::string_view details) {
  return {400, "(#131008) Required parameter is missing", "OAuthException", 131008, 0, std::string(details)};
}

CloudError InvalidParameterValue(std::string_view details) {
  return {400, "(#131009) Parameter value is not valid", "OAuthException", 131009, 0, std::string(details)};
}

CloudError UnsupportedMessageType(std::string_view details) {
  return {400, "(#131051) Unsupported message type", "OAuthException", 131051, 0, std::string(details)};
}

CloudError MediaUploadError(std::string_view details) {
  return {400, "(#131053) Media upload error", "OAuthException", 131053, 0, std::string(details)};
}

namespace {
// The Cloud API answers a passing failure on its side with 131000 and HTTP 503: clients retry it.
CloudError Unavailable(std::string_view details) {
  return {503, "(#131000) Something went wrong", "OAuthException", 131000, 0, std::string(details)};
}
}  // namespace

CloudError NotConnected(std::string_view details) {
  return Unavailable(details);
}

CloudError Busy(std::string_view details) {
  return Unavailable(details);
}

CloudError Internal(std::string_view details) {
  return {500, "(#131000) Something went wrong", "OAuthException", 131000, 0, std::string(details)};
}

}  // namespace zelvora::cloudapi
