// app/modules/intake/validation.hpp: the field checks of the form intake and the text
// adapters. A failed rule is reported as "cannot be blank" under the field's name; the names are part of
// the reply clients parse.
// Thread: any (pure).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zelvora::intake {

// Field name -> rule text, in ascending name order (the order the reply lists them in).
using FieldErrors = std::map<std::string, std::string>;

// The form intake's view of a request.
struct inputSendMessage {
  std::vector<std::string> PhoneNumber;
  std::string DataType;
  std::string Message;
  std::string Attachment;  // the uploaded part's file name; "" when none
  bool Instant = false;
  std::string SendAfter;  // digits only when given
};

// DataType and Message required; Attachment required for "image"; SendAfter all digits when given.
FieldErrors Validate(const inputSendMessage& input);

// The single-text adapters' view of a request (the vendors' own names for one shape).
struct AdapterTextMessage {
  std::vector<std::string> PhoneNumber;
  std::string DataType;
  std::string Message;
};
using wablasMessage = AdapterTextMessage;
using woowaMessage = AdapterTextMessage;

// PhoneNumber must hold at least one element; Message must not be empty.
FieldErrors Validate(const AdapterTextMessage& input);

}  // namespace zelvora::intake
