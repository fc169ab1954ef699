// app/modules/utils/reply.hpp: the JSON reply envelope and its writers.
// Every JSON handler answers through these. Envelope members and every object built by dotted path come
// out in ascending byte order of their keys (nlohmann::json keeps object members sorted), so "code"
// precedes "message", which precedes "success". None of the writers touches the HTTP status except
// ResApiUnauthorized: a reply with code 400 or 404 normally travels with status 200, and clients read
// `code`.
// Thread: any (pure functions of their arguments).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "modules/appserver/response.hpp"

namespace zelvora::utils {

struct Envelope {
  int code = 200;
  std::optional<std::string> message{};
  std::optional<bool> success{};
  std::optional<nlohmann::json> data{};
  std::optional<nlohmann::json> error{};
  std::optional<nlohmann::json> errors{};  // the form-validation replies name their details "errors"
};

nlohmann::json ToJson(const Envelope& envelope);

// Sets document[a][b][c] = value for the dotted path "a.b.c", creating objects on the way (a member
// on the way that is not an object is replaced by one).
void SetPath(nlohmann::json& document, std::string_view dotted_path, nlohmann::json value);

// Compact JSON body plus the API headers: "Access-Control-Allow-Origin: *", "Access-Control-Allow-Methods:
// GET, POST, PUT, DELETE", "Access-Control-Allow-Headers: Authorization", "Content-Type: application/json"
// (each replacing earlier values); the body replaces any earlier body.
void SendJSON(appserver::Response& response, const nlohmann::json& body);
void SendJSON(appserver::Response& response, const Envelope& envelope);
// For replies holding records whose member order is part of their form (kept as inserted).
void SendJSON(appserver::Response& response, const nlohmann::ordered_json& body);
// The envelope as an ordered document (members still in ascending order), ready for ordered records.
nlohmann::ordered_json ToOrderedJson(const Envelope& envelope);
void SendJSONFromString(appserver::Response& response, std::string body);
void SendJSONFromByte(appserver::Response& response, std::string_view bytes);

// A delivery row's `details` column as it is shown: the stored JSON object, or null for rows that have
// none (text, image and document rows) or hold something that is not an object.
nlohmann::ordered_json DeliveryDetails(std::string_view stored);

// HTTP 401 with {"code":401,"message":"Unauthorized","success":false}; no CORS headers.
void ResApiUnauthorized(appserver::Response& response);
// {"code":401,"message":"IP not allowed"} with the status left as it is (normally 200).
void ResApiRemoteIPNotAllowed(appserver::Response& response);

}  // namespace zelvora::utils
