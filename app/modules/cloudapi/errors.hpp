// app/modules/cloudapi/errors.hpp: the Cloud API's error object, with the codes the Cloud API uses for the
// same fault, so a client library's error handling (which keys on `code`) behaves as it would against
// WhatsApp's own servers. Every refusal of the Cloud routes is one of these.
// Thread: any (pure).
#pragma once

#include <string>
#include <string_view>

namespace zelvora::cloudapi {

struct CloudError {
  int http_status = 400;
  std::string message;  // `error.message`
  std::string type;     // "OAuthException", "GraphMethodException"
  int code = 100;
  int subcode = 0;      // `error_subcode`, left out when 0
  std::string details;  // `error.error_data.details`, left out when empty
};

// {"error":{"message","type","code","error_subcode"?,"error_data"?:{"messaging_product","details"},
// "fbtrace_id"}}; fbtrace_id is a fresh random tag (the log line of the refusal carries the same one).
std::string ErrorJson(const CloudError& error, std::string_view trace_id);

// The faults, by the Cloud API's codes.
CloudError InvalidToken();                                    // 401, 190
CloudError NotPermitted();                                    // 403, 10 (the address is not allowed)
CloudError UnknownObject(std::string_view id);                // 400, 100/33: an id we do not have
CloudError InvalidParameter(std::string_view details);        // 400, 100
CloudError MissingParameter(std::string_view details);        // 400, 131008
CloudError InvalidParameterValue(std::string_view details);   // 400, 131009
CloudError UnsupportedMessageType(std::string_view details);  // 400, 131051
CloudError MediaUploadError(std::string_view details);        // 400, 131053
CloudError NotConnected(std::string_view details);            // 503, 131000 (the linked device is offline)
CloudError Busy(std::string_view details);                    // 503, 131000 (too much work at once: retry)
CloudError Internal(std::string_view details);                // 500, 131000

}  // namespace zelvora::cloudapi
