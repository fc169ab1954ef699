// app/modules/appserver/api/adapters/bulk_text.cpp
#include "modules/appserver/api/adapters/bulk_text.hpp"
#include "helper/json_input.hpp"

#include <nlohmann/json.hpp>

namespace zelvora::appserver::api::adapters {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Reads a bulk text request and writes its reply and log texts. Parsing checks only the shape:
// ReadText accepts an absent or null member and leaves the text empty, and refuses other non-text
// values. Blank members are therefore found later, by Validate, one element at a time. Its field
// errors feed BulkElementErrorText, while the reply is built from separate lists of successes and
// failures.
bool ReadText(const json& object, const char* key, std::string& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

ordered_json EntriesJson(const std::vector<OutputDataWablasBulkText>& entries) {
  // No entries are written as null, not as [].
  if (entries.empty()) return nullptr;
  ordered_json array = ordered_json::array();
  for (const auto& e : entries) {
    array.push_back(
        ordered_json{{"id", e.id}, {"phone", e.phone}, {"message", e.message}, {"status", e.status}});
  }
  return array;
}

}  // namespace

helper::Result<std::vector<WablasBulkText>> ParseBulkText(std::string_view body) {
  const json doc = helper::ParseJsonInput(body);
  if (doc.is_discarded() || !(doc.is_object() || doc.is_null())) {
    return helper::MakeError("bad_shape", "Invalid request");
  }
  std::vector<WablasBulkText> elements;
  if (doc.is_null()) return elements;
  const auto data = doc.find("data");
  if (data == doc.end() || data->is_null()) return elements;
  if (!data->is_array()) return helper::MakeError("bad_shape", "Invalid request");
  for (const auto& item : *data) {
    WablasBulkText element;
    // A null element is kept as one with empty texts, so its place in the order stays and Validate
    // reports both members.
    if (!item.is_null()) {
      if (!item.is_object() || !ReadText(item, "phone", element.phone) ||
          !ReadText(item, "message", element.message)) {
        // One element of the wrong shape rejects the whole body, including the elements already
        // read.
        return helper::MakeError("bad_shape", "Invalid request");
      }
    }
    elements.push_back(std::move(element));
  }
  return elements;
}

intake::FieldErrors Validate(const WablasBulkText& element) {
  intake::FieldErrors errors;
  if (element.message.empty()) errors["message"] = "cannot be blank";
  if (element.phone.empty()) errors["phone"] = "cannot be blank";
  return errors;
}

std::string BulkTextReplyJson(const std::vector<OutputDataWablasBulkText>& success,
                              const std::vector<OutputDataWablasBulkText>& failure) {
  ordered_json reply;
  reply["code"] = 200;
  reply["status"] = true;
  reply["message"] = "successfully sent text";
  reply["data"] = ordered_json{{"quota", "unlimited"}, {"message", EntriesJson(success)}};
  // Failures only add this member; `code` stays 200 and `status` stays true even when `success` is
  // empty.
  if (!failure.empty()) reply["error"] = EntriesJson(failure);
  // The replace handler turns invalid UTF-8 in a phone or message into U+FFFD; the default handler
  // would throw.
  return reply.dump(1, '\t', false, json::error_handler_t::replace);
}

std::string BulkElementErrorText(const intake::FieldErrors& errors) {
  ordered_json fields = ordered_json::object();
  // A missing phone alone gives {"code":400,"error":{"phone":"cannot be blank"}}, on one line.
  for (const auto& [field, text] : errors) fields[field] = text;
  return ordered_json{{"code", 400}, {"error", fields}}.dump();
}

}  // namespace zelvora::appserver::api::adapters
