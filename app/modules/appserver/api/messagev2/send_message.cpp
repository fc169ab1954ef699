// app/modules/appserver/api/messagev2/send_message.cpp: POST "/api/v1/messages".
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "helper/json_input.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appserver/api/messagev2/conversion_turns.hpp"
#include "modules/appserver/api/messagev2/delivery_payload.hpp"
#include "modules/appserver/api/messagev2/message_entity.hpp"
#include "modules/appserver/api/messagev2/message_handlers.hpp"
#include "modules/appserver/api/messagev2/messagev2.hpp"
#include "modules/appserver/api/messagev2/recipients.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/intake/delivery_queue.hpp"
#include "modules/intake/intake_env.hpp"
#include "modules/intake/intake_reply.hpp"
#include "modules/intake/message_kinds.hpp"
#include "modules/intake/recipient_limit.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/reply.hpp"

namespace zelvora::appserver::api::messagev2 {
namespace {

// Plans a whole messages request in memory, commits its rows in one go and answers only after the
// commit. SendMessage checks the visitor and body, splits each `to` into destinations, looks up
// tags already stored and lets the handler for each type add rows to one RequestContext. The rows
// then go to SubmitRequest, whose callback resumes the response with AnswerCommitted. Refusals
// found before that point return at once and commit no rows. The value below replaces a priority
// of 0.
constexpr std::int8_t kDefaultPriority = 50;

void Refuse(Response& response, std::string_view text) {
  utils::SendJSONFromString(response, intake::EnvelopeJson(400, text));
}

// HTTP 503 with the envelope and Retry-After: the server is busy converting other media; nothing of the
// request was queued, so the caller sends the same request again later.
void RefuseBusy(Response& response) {
  response.Send(503, intake::EnvelopeJson(503, kConversionsBusyText), "application/json");
  response.SetHeader("Retry-After", std::to_string(kConversionRetryAfter.count()));
}

void breakWithError(Response& response, const std::string& text) {
  Refuse(response, "An error occured: " + text);
}

// True for an empty body as well, since the search then finds nothing either.
bool IsBlankBody(const std::string& body) {
  return body.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// The commit tags among `tags` that stored deliveries already carry.
std::set<std::string> StoredTags(const std::vector<std::string>& tags) {
  std::set<std::string> found;
  // Without tags the statement would end in "IN ()", which is not valid in common SQL dialects, so
  // the query is skipped.
  if (tags.empty()) return found;
  std::string sql = "SELECT " + orm::QuoteName("commit_tag") + " FROM " +
                    orm::QuoteName(orm::TableName(model::kMessageDelivery)) + " WHERE " +
                    orm::QuoteName("commit_tag") + " IN (";
  std::vector<orm::Value> params;
  for (const auto& tag : tags) {
    // `params` is still empty for the first tag only, so three tags give "?, ?, ?". The test must
    // stay ahead of the line that adds the parameter.
    sql += params.empty() ? "?" : ", ?";
    params.emplace_back(tag);
  }
  auto rows = orm::QueryColumn(sql + ")", params);
  // A failed read is logged and reported as no stored tags, so the request goes on and its
  // messages are planned as if their tags were new.
  if (!rows) {
    logger::Log("Read commit tags failed:", rows.error().text);
    return found;
  }
  found.insert(rows->begin(), rows->end());
  return found;
}

// Collects tags only from messages that ask to be unique and name a tag. The set removes repeats,
// so each tag is bound once in the query.
std::vector<std::string> UniqueTags(const std::vector<MessageEntity>& entities) {
  std::set<std::string> tags;
  for (const auto& e : entities) {
    if (e.unique && !e.tag.empty()) tags.insert(e.tag);
  }
  return {tags.begin(), tags.end()};
}

// Matches the extension anywhere in the link and in any letter case, so "App.APK?v=2" is caught.
// The cast to unsigned char is needed because `std::tolower` is undefined for negative values.
bool NamesAndroidPackage(const std::string& link) {
  std::string lower = link;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(".apk") != std::string::npos || lower.find(".aab") != std::string::npos;
}

void PrintRefused(const std::vector<RefusedEntry>& refused) {
  for (const auto& r : refused) {
    nlohmann::ordered_json line{{"id", r.address},
                                {"type", "text"},
                                {"to", r.address},
                                {"recipient_type", r.recipient_type},
                                {"preview", "Invalid phone number"}};
    // The replace handler swaps invalid UTF-8 for a replacement character; the default handler
    // would throw on it.
    logger::Print(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

// What a request planned, kept for its answer once the rows are committed.
struct Planned {
  std::vector<MessageResponse> queued;
  std::vector<RefusedEntry> refused;
  std::optional<helper::Error> failure;
  bool any_known_type = false;
  std::optional<std::string> refusal;  // a refused message's own reply text, sent instead of the failure's
};

void AnswerCommitted(Response& response, Planned& planned,
                     const helper::Result<std::vector<std::uint64_t>>& ids) {
  if (!ids)
    return response.Send(intake::kQueueFailedStatus, intake::QueueFailedReplyJson(), "application/json");
  if (planned.refusal) return Refuse(response, *planned.refusal);
  if (planned.failure) return breakWithError(response, planned.failure->text);
  if (appconfig::GetBool("whatsapp.response_id_numeric")) {
    // Queued entries and planned rows are in the same order.
    for (std::size_t i = 0; i < planned.queued.size(); ++i) planned.queued[i].id = std::to_string((*ids)[i]);
  }
  logger::Log("msgErr:", planned.refused.size());
  if (!planned.any_known_type) return Refuse(response, "Invalid input data");
  PrintRefused(planned.refused);
  if (planned.queued.empty()) return utils::SendJSONFromString(response, NothingQueuedReplyJson());
  logger::Log("Send message immediately");
  intake::StampHomeRefresh();
  utils::SendJSONFromString(response, SentReplyJson(planned.queued));
}

}  // namespace

void SendMessage(Request& request, Response& response) {
  appsetting::ReloadIfChanged();
  logger::Print("");
  logger::Log("Request from:", request.remote_ip);
  const nlohmann::json body = helper::ParseJsonInput(request.body);
  logger::Log("Request body:", BodyForLog(body, request.body.size()));
  if (IsBlankBody(request.body)) return Refuse(response, "Message data empty");
  auto parsed = ParseMessageBody(request.body, body);
  if (!parsed) return Refuse(response, parsed.error().text);
  std::vector<MessageEntity>& entities = *parsed;
  // Each message keeps its destinations beside it instead of being copied once per destination.
  std::vector<std::vector<Destination>> destinations;
  std::size_t destination_count = 0;
  for (MessageEntity& entity : entities) {
    destinations.push_back(Destinations(entity.to));
    destination_count += destinations.back().size();
    if (destination_count > intake::kMaxRecipientsPerRequest)
      return Refuse(response, intake::kTooManyRecipients);
    if (entity.type.empty()) entity.type = "text";
  }
  if (destination_count == 0) return Refuse(response, "Input message empty");
  const std::set<std::string> stored_tags = StoredTags(UniqueTags(entities));

  RequestContext context;
  std::vector<MessageResponse> queued;
  std::vector<RefusedEntry> refused;
  std::optional<helper::Error> failure;
  std::optional<std::string> refusal;
  bool any_known_type = false;
  for (std::size_t i = 0; i < entities.size() && !failure; ++i) {
    MessageEntity& entity = entities[i];
    if (destinations[i].empty()) continue;
    const bool known_type = entity.type == "document" || entity.type == "image" || entity.type == "text" ||
                            intake::IsNewKind(entity.type);
    any_known_type = any_known_type || known_type;
    if (!known_type || stored_tags.count(entity.tag) != 0) continue;
    if (entity.priority == 0) entity.priority = kDefaultPriority;
    logger::Log("New message with type:", entity.type);
    helper::Result<HandlerResult> handled = HandlerResult{};
    if (entity.type == "document") {
      // Refused like any failing message: the messages before it stay queued.
      if (NamesAndroidPackage(entity.document.link)) {
        refusal = "Invalid document URL";
        break;
      }
      handled = HandleDocumentMessage(entity, destinations[i], context);
      if (!handled) logger::Log("Document message err:", handled.error().text);
    } else if (intake::IsNewKind(entity.type)) {
      handled = HandleKindMessage(entity, destinations[i], context);
      if (!handled) logger::Log("Message err:", handled.error().text);
    } else if (entity.type == "image") {
      handled = HandleImageMessage(entity, destinations[i], context);
      if (!handled) logger::Log("Image err:", handled.error().text);
    } else {
      handled = HandleTextMessage(entity, destinations[i], context);
      if (!handled) logger::Log("Text err:", handled.error().text);
    }
    if (!handled) {
      failure = handled.error();
      break;
    }
    queued.insert(queued.end(), handled->queued.begin(), handled->queued.end());
    refused.insert(refused.end(), handled->refused.begin(), handled->refused.end());
  }
  // A retry of a request refused for busy conversions must not queue its first messages twice: none of
  // them is queued (media an earlier message of it fetched stays listed in the library).
  if (failure && failure->code == kConversionsBusy) return RefuseBusy(response);
  // The messages before a failing one are still queued, as they always were. The reply waits for the
  // commit without holding a worker.
  auto planned = std::make_shared<Planned>(
      Planned{std::move(queued), std::move(refused), std::move(failure), any_known_type, std::move(refusal)});
  response.Later([write = std::make_shared<intake::WriteRequest>(std::move(context.write)),
                  planned](Response::Resume resume) {
    intake::SubmitRequest(std::move(*write), [resume,
                                              planned](helper::Result<std::vector<std::uint64_t>> ids) {
      auto committed = std::make_shared<helper::Result<std::vector<std::uint64_t>>>(std::move(ids));
      resume([planned, committed](Response& response) { AnswerCommitted(response, *planned, *committed); });
    });
  });
}

}  // namespace zelvora::appserver::api::messagev2
