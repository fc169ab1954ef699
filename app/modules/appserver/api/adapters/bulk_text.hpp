// app/modules/appserver/api/adapters/bulk_text.hpp: the Wablas bulk text request and its reply.
// Thread: any (pure).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "helper/result.hpp"
#include "modules/intake/validation.hpp"

namespace zelvora::appserver::api::adapters {

// One element of {"data":[{"phone":...,"message":...}]}.
struct WablasBulkText {
  std::string phone;
  std::string message;
};

// The elements in order. A body that is not that shape (not JSON, `data` not an array, an element that is
// not an object, a `phone` or `message` that is not a text) is an error ("Invalid request" to the client).
helper::Result<std::vector<WablasBulkText>> ParseBulkText(std::string_view body);

// Both members required: "cannot be blank" under "phone" and "message".
intake::FieldErrors Validate(const WablasBulkText& element);

// One line of the bulk reply (members in this order: id, phone, message, status).
struct OutputDataWablasBulkText {
  std::string id = "_";
  std::string phone;
  std::string message;  // the text cut to 128 characters
  std::string status = "pending";
};

// {"code":200,"status":true,"message":"successfully sent text","data":{"quota":"unlimited",
// "message":[...]|null},"error":[...]} over lines with tab indents; `error` only when failures exist.
std::string BulkTextReplyJson(const std::vector<OutputDataWablasBulkText>& success,
                              const std::vector<OutputDataWablasBulkText>& failure);

// The log line of an element that failed its checks: {"code": 400, "error": {...}}.
std::string BulkElementErrorText(const intake::FieldErrors& errors);

}  // namespace zelvora::appserver::api::adapters
