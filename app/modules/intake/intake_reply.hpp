// app/modules/intake/intake_reply.hpp: the JSON bodies the form intake and the text adapters
// answer with. Member order is fixed here because clients of the replaced services parse it as text.
// Thread: any (pure).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modules/intake/validation.hpp"

namespace zelvora::intake {

// One recipient's line in the reply (members in this order: id, phone, message).
struct phoneNumberError {
  std::int64_t id = 0;  // the queued row; 0 for a refused recipient
  std::string phone;
  std::string message;  // "" or a preview when queued; "Phone number format invalid" when refused
};
using IntakeEntry = phoneNumberError;

inline constexpr std::string_view kPhoneInvalid = "Phone number format invalid";
inline constexpr std::string_view kRecipientSuccess = "Success";
inline constexpr std::string_view kRecipientError = "An error occured";

// What one intake produced: the message of the last recipient handled and both lists in request order.
struct IntakeResult {
  std::string message;
  std::vector<IntakeEntry> queued;
  std::vector<IntakeEntry> refused;
};

// {"code":200,"data":[...],"error":[...],"message":...}; each array only when it has entries. With
// `wanotif_status` and at least one queued entry, also "wanotif":{"status":"sent"}.
enum class WanotifStatus { kOmit, kWhenQueued };
std::string IntakeReplyJson(const IntakeResult& result, WanotifStatus wanotif = WanotifStatus::kOmit);

// {"code":400,"message":"Invalid request data","error":{...}} laid out over lines with tab indents.
std::string FormInvalidReplyJson(const FieldErrors& errors);

// {"code":400,"error":"<the field errors as JSON text>","message":"Validation failed"}.
std::string ValidationFailedReplyJson(const FieldErrors& errors);

// {"code":...,"message":...}: the plain refusal most steps answer with.
std::string EnvelopeJson(int code, std::string_view message);

// {"code":500,"message":"Queue message failed"}: the database refused the request's rows, nothing was
// queued (sent with HTTP status 500, so a client that only reads the status retries too).
inline constexpr int kQueueFailedStatus = 500;
std::string QueueFailedReplyJson();

// The first `max_chars` characters (code points) of `text`; never splits a UTF-8 sequence.
std::string CutToChars(std::string_view text, std::size_t max_chars);
inline constexpr std::size_t kPreviewChars = 128;

}  // namespace zelvora::intake
