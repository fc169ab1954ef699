// app/modules/appserver/api/adapters/vendor_routes.cpp: where each vendor carries its key, recipients and
// text, and the route registration.
#include <string>

#include "helper/phone.hpp"
#include "modules/appserver/api/adapters/adapters.hpp"
#include "modules/appserver/api/adapters/bulk_text.hpp"
#include "modules/appserver/api/adapters/image_store.hpp"
#include "modules/appserver/api/adapters/text_intake.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/intake/delivery_queue.hpp"
#include "modules/intake/form_value.hpp"
#include "modules/intake/intake_env.hpp"
#include "modules/intake/intake_reply.hpp"
#include "modules/intake/recipient_intake.hpp"
#include "modules/intake/recipient_limit.hpp"
#include "modules/intake/validation.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/reply.hpp"

namespace zelvora::appserver::api::adapters {
namespace {

using intake::FieldsOrEmpty;
using intake::FormValue;
using intake::Trimmed;

// Maps each vendor's request onto the shared text or image path and registers the routes that are
// switched on. The single-text handlers pick key, recipients and text from the query, headers or
// body fields and pass them to RunTextAdapter, which does the checks and replies. The bulk handler
// checks the key itself, plans all elements into one write request and commits once. The image
// handlers check key and recipient first, then store the image and queue it, so a request refused
// by those checks writes no file.
void ReplyText(Response& response, const std::string& body) {
  utils::SendJSONFromString(response, body);
}

// Serves the queued and the refused list alike, so entries of both carry "pending"; the list they
// end up in tells them apart. The text is cut for the reply alone: a message of 300 characters is
// shown as its first 128 but queued whole.
std::vector<OutputDataWablasBulkText> BulkEntries(const std::vector<intake::IntakeEntry>& entries,
                                                  const std::string& text) {
  std::vector<OutputDataWablasBulkText> out;
  for (const auto& entry : entries)
    out.push_back({"_", entry.phone, intake::CutToChars(text, 128), "pending"});
  return out;
}

}  // namespace

void AdapterWablas(Request& request, Response& response) {
  const BodyFields fields = FieldsOrEmpty(request);
  // The initializer is positional, and key, recipients and text are all strings: swapping two of
  // them still compiles. The order must stay client, key, recipients, text, refusal.
  RunTextAdapter(response,
                 {"wablas", Trimmed(FormValue(request, fields, "token")), FormValue(request, fields, "phone"),
                  Trimmed(FormValue(request, fields, "message")), KeyRefusal::kEnvelope});
}

void AdapterWablasPost(Request& request, Response& response) {
  const BodyFields fields = FieldsOrEmpty(request);
  // Here the key comes from the bearer token instead of a "token" field, and the message is passed
  // on untrimmed.
  RunTextAdapter(response, {"wablas", intake::BearerToken(request), FormValue(request, fields, "phone"),
                            FormValue(request, fields, "message"), KeyRefusal::kEnvelope});
}

void AdapterWoowa(Request& request, Response& response) {
  const BodyFields fields = FieldsOrEmpty(request);
  RunTextAdapter(response,
                 {"woowa", FormValue(request, fields, "key"), FormValue(request, fields, "phone_no"),
                  FormValue(request, fields, "message"), KeyRefusal::kHttpStatus});
}

void AdapterStarsender(Request& request, Response& response) {
  // Although the route is a POST, recipient and text are read from the query and the key from a
  // header; the body is not looked at.
  RunTextAdapter(response, {"starsender", Trimmed(request.Header("apikey")), Trimmed(request.Query("tujuan")),
                            Trimmed(request.Query("message")), KeyRefusal::kHttpStatus,
                            /*strip_address_suffix=*/true});
}

void AdapterWanotifid(Request& request, Response& response) {
  const BodyFields fields = FieldsOrEmpty(request);
  RunTextAdapter(response,
                 {"wanotifid", FormValue(request, fields, "Apikey"), FormValue(request, fields, "Phone"),
                  FormValue(request, fields, "Message"), KeyRefusal::kHttpStatus});
}

void AdapterWooNotifCom(Request& request, Response& response) {
  auto fields = request.Fields();
  // Unreadable fields are answered before the key is looked at, since the key is itself one of
  // those fields.
  if (!fields) return ReplyText(response, intake::EnvelopeJson(400, "Message format error"));
  RunTextAdapter(response, {"woonotif", fields->Get("key"), fields->Get("phone_no"), fields->Get("message"),
                            KeyRefusal::kHttpStatus});
}

void AdapterClickatel(Request& request, Response& response) {
  const std::string to = Trimmed(request.Query("to"));
  logger::Log("Recipients:", to);
  RunTextAdapter(response, {"clickatel", Trimmed(request.Query("apiKey")), to,
                            Trimmed(request.Query("content")), KeyRefusal::kHttpStatus});
}

void AdapterWablasBulkTextPost(Request& request, Response& response) {
  if (!intake::MatchesApiKey(intake::BearerToken(request))) {
    return ReplyText(response, intake::EnvelopeJson(401, "Unauthorized"));
  }
  // Parsing comes after the key check, so a caller with a wrong key learns nothing about the
  // body's format.
  auto elements = ParseBulkText(request.body);
  if (!elements) return ReplyText(response, intake::EnvelopeJson(400, "Invalid request"));
  // Every valid element's recipients, checked against the limit before anything is queued.
  std::vector<std::pair<std::size_t, std::vector<std::string>>> valid;
  std::size_t recipient_count = 0;
  for (std::size_t i = 0; i < elements->size(); ++i) {
    if (const auto errors = Validate((*elements)[i]); !errors.empty()) {
      logger::Log("Bulk element", i, BulkElementErrorText(errors));
      // A skipped element is logged but appears in neither reply list, and the other elements
      // still go ahead.
      continue;
    }
    // The element's index is kept with its numbers, because skipped elements make positions in
    // `valid` and `elements` differ: if element 0 is skipped, valid[0] refers to element 1.
    valid.emplace_back(i, helper::ReqGetPhoneNumber((*elements)[i].phone));
    recipient_count += valid.back().second.size();
    // The count runs over the whole request, not per element. With a limit of 10, elements of 6
    // and 5 numbers stop at 11 and nothing is queued.
    if (recipient_count > intake::kMaxRecipientsPerRequest) {
      return ReplyText(response, intake::EnvelopeJson(400, intake::kTooManyRecipients));
    }
  }
  // All elements are committed together: the reply lists rows that exist, or nothing was queued.
  intake::WriteRequest rows;
  std::vector<intake::IntakeResult> results;
  for (const auto& [index, recipients] : valid) {
    results.push_back(textMessageHandler(recipients, (*elements)[index].message, rows));
  }
  auto ids = intake::CommitRequest(rows);
  if (!ids)
    return response.Send(intake::kQueueFailedStatus, intake::QueueFailedReplyJson(), "application/json");
  std::vector<OutputDataWablasBulkText> success, failure;
  std::size_t first = 0;
  for (std::size_t k = 0; k < valid.size(); ++k) {
    // `first` is where this element's ids start in the shared list. With 2, 0 and 3 queued
    // recipients the starts are 0, 2 and 2. It moves by the queued count alone, so results must be
    // walked in the order they were planned.
    intake::AssignQueuedIds(results[k], rows, *ids, first);
    first += results[k].queued.size();
    const std::string& text = (*elements)[valid[k].first].message;
    for (auto& entry : BulkEntries(results[k].queued, text)) success.push_back(std::move(entry));
    for (auto& entry : BulkEntries(results[k].refused, text)) failure.push_back(std::move(entry));
  }
  // The home page is stamped when at least one recipient was queued; a request with refusals alone
  // changes nothing there.
  if (!success.empty()) intake::StampHomeRefresh();
  response.Send(200, BulkTextReplyJson(success, failure), "application/json");
}

void AdapterStarsenderImage(Request& request, Response& response) {
  const std::vector<std::string> recipients =
      helper::ReqGetPhoneNumber(helper::GetPhoneFromWID(Trimmed(request.Query("tujuan"))));
  // A request without a recipient gets the same answer as a wrong key. The test also guarantees
  // that front() below has an element; further numbers are ignored.
  if (!intake::MatchesApiKey(Trimmed(request.Header("apikey"))) || recipients.empty()) {
    return utils::ResApiUnauthorized(response);
  }
  auto stored = saveFormImageToDisk(request, "file");
  if (!stored) return ReplyText(response, R"({"message":"Bad image"})");
  QueueStoredImage(response, recipients.front(), *stored, Trimmed(request.Query("message")));
}

void AdapterWanotifidFile(Request& request, Response& response) {
  const BodyFields fields = FieldsOrEmpty(request);
  if (!intake::MatchesApiKey(FormValue(request, fields, "Apikey")))
    return utils::ResApiUnauthorized(response);
  // The first non-empty choice wins: Caption, then Message, then ".". The last one keeps the text
  // from being empty when validation sees it.
  std::string caption = Trimmed(FormValue(request, fields, "Caption"));
  if (caption.empty()) caption = Trimmed(FormValue(request, fields, "Message"));
  if (caption.empty()) caption = ".";
  intake::AdapterTextMessage input{helper::ReqGetPhoneNumber(FormValue(request, fields, "Phone")), "image",
                                   caption};
  if (const auto errors = intake::Validate(input); !errors.empty()) {
    return ReplyText(response, intake::ValidationFailedReplyJson(errors));
  }
  // wanotifIdImage: the image first, then its one recipient.
  const std::string identifier = UrlSafeId();
  auto stored = saveImageToDisk(identifier, FormValue(request, fields, "Body"));
  if (!stored) {
    logger::Log("Save image failed:", stored.error().text);
    return ReplyText(response, intake::EnvelopeJson(400, "Bad image"));
  }
  // Uses the first number alone. front() on an empty list is undefined, so this relies on Validate
  // having refused that case.
  QueueStoredImage(response, input.PhoneNumber.front(), *stored, caption);
}

void SetRouter(Router& router) {
  // The switches are read while routes are registered, so a changed setting has no effect on the
  // table until this function runs again.
  if (appsetting::GetBool("api_adapter.wablas")) {
    router.Get("/api/send-message", AdapterWablas);
    router.Post("/api/send-message", AdapterWablasPost);
    router.Post("/api/v2/send-bulk/text", AdapterWablasBulkTextPost);
  }
  // Differs from the Wablas path by a single character, "send_message" against "send-message"; the
  // two are separate routes.
  if (appsetting::GetBool("api_adapter.woowa")) router.Post("/api/send_message", AdapterWoowa);
  if (appsetting::GetBool("api_adapter.starsender")) {
    router.Post("/api/sendText", AdapterStarsender);
    router.Post("/api/sendFilesUpload", AdapterStarsenderImage);
  }
  if (appsetting::GetBool("api_adapter.wanotifid")) {
    router.Post("/v1/send", AdapterWanotifid);
    router.Post("/v1/sendfile", AdapterWanotifidFile);
  }
  if (appsetting::GetBool("api_adapter.woonotifcom"))
    router.Post("/api/async_send_message", AdapterWooNotifCom);
  // Registered without a switch; the handler still compares the key like the other text adapters.
  router.Get("/api/adapter/clickatel", AdapterClickatel);
}

}  // namespace zelvora::appserver::api::adapters
