// app/modules/appserver/api/message/send_message.cpp: POST and GET "/api/message".
#include <string>
#include <vector>

#include "helper/phone.hpp"
#include "helper/timeutil.hpp"
#include "modules/appserver/api/message/message.hpp"
#include "modules/intake/form_attachment.hpp"
#include "modules/intake/form_value.hpp"
#include "modules/intake/intake_env.hpp"
#include "modules/intake/intake_reply.hpp"
#include "modules/intake/recipient_intake.hpp"
#include "modules/intake/recipient_limit.hpp"
#include "modules/intake/send_time.hpp"
#include "modules/intake/validation.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/reply.hpp"

namespace zelvora::appserver::api::message {
namespace {

// "phone" split at ","; numbers normalised, full group addresses kept as given; order and repeats kept.
std::vector<std::string> FormRecipients(const std::string& phone) {
  // A phone of "0812, 0813" is cut at index 4, then the search resumes at 5 and finds no further
  // comma, giving two parts. Empty parts are kept as entries, so an empty phone still yields one
  // recipient, which the later check judges.
  std::vector<std::string> recipients;
  std::size_t start = 0;
  while (true) {
    const auto comma = phone.find(',', start);
    std::string part = intake::Trimmed(std::string_view(phone).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start));
    recipients.push_back(part.find("@g.us") == std::string::npos ? helper::clearInputPhone(part) : part);
    if (comma == std::string::npos) return recipients;
    // After a trailing comma `start` equals the length, which substr accepts; it yields one last
    // empty part.
    start = comma + 1;
  }
}

// An empty or unreadable date means now. The schedule correction is added to a parsed date and not
// to the current time.
std::int64_t SendTime(const std::string& date) {
  if (!date.empty()) {
    if (const auto at = intake::ParseSendDate(date)) return *at + intake::ScheduleCorrectionSeconds();
  }
  return helper::UnixTimestamp();
}

void Reply(Response& response, const std::string& body) {
  utils::SendJSONFromString(response, body);
}

// Common path of Post, Get and messageCreate: read the fields, store an upload if the type needs
// one, queue, reply. Each early return sits before QueueRecipients, so a request refused here has
// queued nothing.
void CreateFromFields(Request& request, Response& response, IntakeMethod method, const BodyFields& fields) {
  logger::Log("Queue New Message");
  const std::vector<std::string> recipients = FormRecipients(intake::FormValue(request, fields, "phone"));
  // Counted after the split, so repeats and empty parts count too. It comes before the upload is
  // stored, so an oversized request leaves no file behind.
  if (recipients.size() > intake::kMaxRecipientsPerRequest) {
    return Reply(response, intake::EnvelopeJson(400, intake::kTooManyRecipients));
  }
  // A GET is always text, whatever its "type" says, so it does not enter the upload branch below.
  const std::string type = method == IntakeMethod::kGet ? "text" : intake::FormValue(request, fields, "type");
  // Taken once and used for both storing and the attachment path; asking again later could give
  // another folder if midnight passed in between.
  const utils::UploadDay day = utils::TodayUploadFolder();

  intake::IntakeMessage message;
  message.content = intake::FormValue(request, fields, "message");
  message.send_after_unix = SendTime(intake::FormValue(request, fields, "date"));
  if (type == "image" || type == "document") {
    // A missing part stays a null pointer and goes to the store functions as such; their error
    // text then becomes the reply.
    const UploadedFile* part = method == IntakeMethod::kPost ? fields.File("attachment") : nullptr;
    auto stored =
        type == "image" ? intake::StoreImageUpload(part, day) : intake::StoreDocumentUpload(part, day);
    if (!stored) return Reply(response, intake::EnvelopeJson(400, stored.error().text));
    message.message_type = type;
    message.attachment = "/" + day.dated + "/" + stored->file_name;
    message.attachment_name = stored->attachment_name;
  } else {
    // Every type other than "image" and "document" ends up here and is queued as text, with the
    // day folder followed by "." as its path.
    message.message_type = "text";
    message.attachment = "/" + day.dated + "/.";
    message.attachment_name = "media";
  }

  const auto result = intake::QueueRecipients(
      recipients, message,
      {intake::RecipientRule::kForm, intake::Registration::kRegister, intake::QueuedPreview::kEmpty});
  // This covers a failure of the call as a whole. Refused recipients are part of a successful
  // result and reach the client through IntakeReplyJson.
  if (!result)
    return response.Send(intake::kQueueFailedStatus, intake::QueueFailedReplyJson(), "application/json");
  intake::StampHomeRefresh();
  Reply(response, intake::IntakeReplyJson(*result));
}

}  // namespace

void Post(Request& request, Response& response) {
  logger::Log("Request from:", request.remote_ip);
  const BodyFields fields = intake::FieldsOrEmpty(request);
  intake::inputSendMessage input;
  input.DataType = intake::FormValue(request, fields, "type");
  input.Message = intake::FormValue(request, fields, "message");
  if (const UploadedFile* part = fields.File("attachment")) {
    // A part sent without a file name still is an attachment.
    input.Attachment = part->filename.empty() ? "attachment" : part->filename;
  }
  if (const intake::FieldErrors errors = intake::Validate(input); !errors.empty()) {
    return response.Send(200, intake::FormInvalidReplyJson(errors), "application/json");
  }
  CreateFromFields(request, response, IntakeMethod::kPost, fields);
}

// Works without body fields: an empty BodyFields is passed wherever Post passes the parsed form.
void Get(Request& request, Response& response) {
  const BodyFields none;
  const std::string text = intake::Trimmed(intake::FormValue(request, none, "message"));
  const std::string token = intake::Trimmed(intake::FormValue(request, none, "token"));
  // The key is compared before validation, so a caller without a matching token learns nothing
  // about field errors.
  if (!intake::MatchesApiKey(token)) return Reply(response, intake::EnvelopeJson(401, "Unauthorized"));
  intake::inputSendMessage input;
  input.DataType = "text";
  // The trimmed text serves validation, so a message of blanks is judged as empty;
  // CreateFromFields reads "message" again and queues it as FormValue returns it.
  input.Message = text;
  if (const intake::FieldErrors errors = intake::Validate(input); !errors.empty()) {
    return Reply(response, intake::ValidationFailedReplyJson(errors));
  }
  CreateFromFields(request, response, IntakeMethod::kGet, none);
}

// A POST gets its fields parsed here; for other methods an empty set stands in, as in Get.
void messageCreate(Request& request, Response& response, IntakeMethod method) {
  CreateFromFields(request, response, method,
                   method == IntakeMethod::kPost ? intake::FieldsOrEmpty(request) : BodyFields{});
}

}  // namespace zelvora::appserver::api::message
