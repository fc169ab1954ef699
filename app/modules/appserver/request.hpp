// app/modules/appserver/request.hpp: the request as every handler sees it.
// The server (server.cpp, the only file that speaks Beast) fills one Request per HTTP request; handlers,
// middleware and other modules read it through this header alone. Header names compare case-insensitively;
// paths, cookies and field names are case-sensitive.
// Thread: one Request belongs to one request task (a worker thread); it is never shared.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helper/result.hpp"

namespace zelvora::appserver {

// One file part of a multipart/form-data body.
struct UploadedFile {
  std::string field;         // the form field name
  std::string filename;      // as the client named it: never trust it as a path
  std::string content_type;  // as the client declared it
  std::string data;          // the raw bytes
};

// The fields of a parsed body. JSON objects give their members (texts as they are, other values as
// compact JSON text); forms and multipart bodies give their fields (the last of repeated fields wins).
struct BodyFields {
  std::map<std::string, std::string> values;
  std::vector<UploadedFile> files;

  // The field's text, or "" when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const { return values.find(std::string(name)) != values.end(); }
  const UploadedFile* File(std::string_view field) const;  // nullptr when no such file part
};

struct Request {
  std::string method;  // upper case as received: "GET", "POST", ...
  std::string target;  // path and query as received ("/api/v1/messages?page=2")
  std::string path;    // the path part of target, still percent-encoded
  std::string query;   // the text after "?", without it
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string remote_ip;  // TCP peer address as text ("127.0.0.1", "::1"); forwarding headers never used
  unsigned short remote_port = 0;
  bool websocket_upgrade = false;  // the request asks for a WebSocket upgrade

  // Filled by the router while it matches: named path parameters (decoded) and "*" for a wildcard tail.
  std::map<std::string, std::string> params;
  // Request-local values set by middleware for later routes (e.g. "allowed" by the WebSocket gate).
  std::map<std::string, std::string> locals;

  // The first header of that name (case-insensitive), or "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // The named cookie's value from the "Cookie" header, or "" when absent.
  std::string Cookie(std::string_view name) const;
  // The decoded query value, or "" when absent.
  std::string Query(std::string_view name) const;
  // The path parameter, or "" when the route had none of that name (or an optional one was left out).
  std::string Param(std::string_view name) const;
  // "application/json" from "application/json; charset=utf-8": lower case, parameters dropped.
  std::string ContentType() const;

  // The body as JSON; an error for an empty or malformed body.
  helper::Result<nlohmann::json> Json() const;
  // The body parsed by its content type: JSON object, x-www-form-urlencoded or multipart/form-data.
  // Any other type, a malformed body or a JSON value that is not an object is an error.
  helper::Result<BodyFields> Fields() const;
};

// Percent-decoding of one URL component; "+" becomes a blank only when plus_is_space is set (forms and
// queries). Malformed escapes are kept as they are.
enum class PlusMeans { kPlus, kSpace };
std::string UrlDecode(std::string_view text, PlusMeans plus = PlusMeans::kPlus);

}  // namespace zelvora::appserver
