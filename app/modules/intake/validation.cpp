// app/modules/intake/validation.cpp
#include "modules/intake/validation.hpp"

namespace zelvora::intake {
namespace {

constexpr const char* kBlank = "cannot be blank";

// An empty text passes, so the caller decides whether a missing value is allowed.
bool AllDigits(const std::string& text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// Each rule is checked on its own, so one reply can name several fields. An empty map means the
// input passed.
FieldErrors Validate(const inputSendMessage& input) {
  FieldErrors errors;
  if (input.DataType.empty()) errors["DataType"] = kBlank;
  if (input.Message.empty()) errors["Message"] = kBlank;
  if (input.DataType == "image" && input.Attachment.empty()) errors["Attachment"] = kBlank;
  // SendAfter is optional: only a value that was given can fail here.
  if (!input.SendAfter.empty() && !AllDigits(input.SendAfter))
    errors["SendAfter"] = "must contain digits only";
  return errors;
}

FieldErrors Validate(const AdapterTextMessage& input) {
  FieldErrors errors;
  if (input.PhoneNumber.empty()) errors["PhoneNumber"] = kBlank;
  if (input.Message.empty()) errors["Message"] = kBlank;
  return errors;
}

}  // namespace zelvora::intake
