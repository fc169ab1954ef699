// app/modules/appserver/api/cloudapi/cloudapi_routes.cpp: see cloudapi_routes.hpp. Parse, call, answer: the
// Cloud shapes live in modules/cloudapi, the queueing in messagev2's handlers and the intake.
#include "modules/appserver/api/cloudapi/cloudapi_routes.hpp"

#include <memory>

#include "helper/random.hpp"
#include "helper/wa_message_id.hpp"
#include "helper/web_request.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appserver/api/media/media.hpp"
#include "modules/appserver/api/messagev2/conversion_turns.hpp"
#include "modules/appserver/api/messagev2/message_handlers.hpp"
#include "modules/appserver/api/messagev2/recipients.hpp"
#include "modules/appserver/static_files.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/cloudapi/cloudapi.hpp"
#include "modules/cloudapi/errors.hpp"
#include "modules/cloudapi/media_info.hpp"
#include "modules/cloudapi/send_request.hpp"
#include "modules/intake/delivery_queue.hpp"
#include "modules/intake/intake_env.hpp"
#include "modules/intake/message_kinds.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/access.hpp"
#include "modules/utils/media_intake.hpp"
#include "modules/utils/uploads.hpp"
#include "modules/wamd/wamd.hpp"

namespace zelvora::appserver::api::cloudapi {
namespace {

namespace cloud = zelvora::cloudapi;
namespace messagev2 = api::messagev2;
using cloud::CloudError;

constexpr std::int8_t kDefaultPriority = 50;
constexpr std::string_view kJson = "application/json";

void Refuse(Response& response, const CloudError& error) {
  const auto trace = helper::RandomStringWithLength(16);
  logger::Log("Cloud API refused:", error.code, error.message, error.details, "fbtrace_id", trace);
  response.Send(error.http_status, cloud::ErrorJson(error, trace), kJson);
}

// The checks every Cloud route makes first; false when it answered.
bool Admitted(const Request& request, Response& response) {
  appsetting::ReloadIfChanged();  // the engine process may have changed the key or the lists
  if (!utils::CheckVisitorIP(request)) {
    Refuse(response, cloud::NotPermitted());
    return false;
  }
  if (!cloud::TokenAccepted(helper::GetBearerToken(request))) {
    Refuse(response, cloud::InvalidToken());
    return false;
  }
  return true;
}

bool AdmittedFor(const Request& request, Response& response, const std::string& phone_number_id) {
  if (!Admitted(request, response)) return false;
  if (cloud::IsOurPhoneNumberId(phone_number_id)) return true;
  Refuse(response, cloud::UnknownObject(phone_number_id));
  return false;
}

void MarkRead(Response& response, const cloud::MarkRead& read) {
  // The chat of a received message: the inbox keeps it (setting whatsapp.record_inbox).
  auto row = orm::FindFirst(model::kInbox, {{"sid", orm::Text(read.message_id)}});
  if (!row) return Refuse(response, cloud::Internal(row.error().text));
  if (!row->has_value())
    return Refuse(response, cloud::InvalidParameterValue("Param message_id is not a received message's id"));
  const auto chat = (*row)->TextOf("jid");
  auto client = wamd::Wa();
  if (!client) return Refuse(response, cloud::NotConnected("The linked device is not connected here"));
  auto done = client->Call("read_messages",
                           {{"chat", chat}, {"message_ids", nlohmann::json::array({read.message_id})}});
  if (!done) {
    if (done.error().code == "not_connected" || done.error().code == "not_paired")
      return Refuse(response, cloud::NotConnected(done.error().text));
    return Refuse(response, cloud::Internal(done.error().text));
  }
  if (read.typing) {
    if (auto typing = client->Call("chat_presence", {{"to", chat}, {"state", "composing"}}); !typing)
      logger::Log("Typing indicator not shown:", typing.error().text);
  }
  response.Send(200, cloud::SuccessJson(), kJson);
}

// Why a message produced no row, in the Cloud API's terms.
CloudError NothingQueued(const messagev2::MessageEntity& entity, const messagev2::HandlerResult& handled) {
  if (!handled.refused.empty())
    return cloud::InvalidParameterValue("Param to is not a valid WhatsApp number");
  if (entity.type == "image" && !entity.image.id.empty())
    return cloud::InvalidParameterValue("Param image['id'] is not an image uploaded to this gateway");
  if (entity.type == "document" && !entity.document.id.empty())
    return cloud::InvalidParameterValue("Param document['id'] is not media uploaded to this gateway");
  if (entity.type != "text")
    return cloud::MediaUploadError("The media could not be downloaded from its link");
  return cloud::MissingParameter("Param text['body'] is empty");
}

void Queue(Response& response, cloud::Outgoing& out) {
  messagev2::MessageEntity& entity = out.entity;
  entity.priority = kDefaultPriority;
  const auto destinations = messagev2::Destinations(entity.to);
  if (destinations.empty())
    return Refuse(response, cloud::InvalidParameterValue("Param to is not a phone number"));
  auto context = std::make_shared<messagev2::RequestContext>();
  helper::Result<messagev2::HandlerResult> handled = messagev2::HandlerResult{};
  if (entity.type == "image") {
    handled = messagev2::HandleImageMessage(entity, destinations, *context);
  } else if (entity.type == "document") {
    handled = messagev2::HandleDocumentMessage(entity, destinations, *context);
  } else if (intake::IsNewKind(entity.type)) {
    handled = messagev2::HandleKindMessage(entity, destinations, *context);
  } else {
    handled = messagev2::HandleTextMessage(entity, destinations, *context);
  }
  if (!handled && handled.error().code == messagev2::kConversionsBusy) {
    Refuse(response, cloud::Busy(handled.error().text));
    return response.SetHeader("Retry-After", std::to_string(messagev2::kConversionRetryAfter.count()));
  }
  if (!handled) {
    // The image and document handlers fail only on their media; the newer kinds' checks name the field.
    const bool media = entity.type == "image" || entity.type == "document";
    return Refuse(response, media ? cloud::MediaUploadError(handled.error().text)
                                  : cloud::InvalidParameterValue(handled.error().text));
  }
  if (handled->queued.empty()) return Refuse(response, NothingQueued(entity, *handled));
  // One recipient per Cloud request: the first queued row is the message.
  const auto& queued = handled->queued.front();
  const auto at = queued.to.find('@');
  const std::string wa_id = queued.recipient_type == "individual" ? queued.to.substr(0, at) : queued.to;
  const std::string message_id = helper::DeliveryMessageIdOf(queued.id);  // the id the row is sent with
  const std::string reply = cloud::SentReplyJson(out.input, wa_id, message_id);
  response.Later([context, reply](Response::Resume resume) {
    intake::SubmitRequest(std::move(context->write),
                          [resume, reply](helper::Result<std::vector<std::uint64_t>> ids) {
                            const bool committed = static_cast<bool>(ids);
                            resume([committed, reply](Response& response) {
                              if (!committed)
                                return Refuse(response, cloud::Internal("The message could not be queued"));
                              intake::StampHomeRefresh();
                              response.Send(200, reply, kJson);
                            });
                          });
  });
}

// Where callers fetch a media object's file: the gateway's configured address, else the one they used.
std::string MediaUrl(const Request& request, const std::string& id) {
  auto base = appconfig::GetString("server.base_url");
  if (base.empty()) base = "http://" + request.Header("Host");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + cloud::MediaDownloadPath(id);
}

// The optional ?phone_number_id= the libraries add to media calls.
bool PhoneQueryAccepted(const Request& request, Response& response) {
  const auto phone = request.Query("phone_number_id");
  if (phone.empty() || cloud::IsOurPhoneNumberId(phone)) return true;
  Refuse(response, cloud::UnknownObject(phone));
  return false;
}

}  // namespace

void SendMessages(Request& request, Response& response) {
  if (!AdmittedFor(request, response, request.Param("phone_number_id"))) return;
  auto body = request.Json();
  if (!body) return Refuse(response, cloud::InvalidParameter("The request body is not JSON"));
  auto parsed = cloud::ParseSendRequest(*body);
  if (auto* error = std::get_if<CloudError>(&parsed)) return Refuse(response, *error);
  if (auto* read = std::get_if<cloud::MarkRead>(&parsed)) return MarkRead(response, *read);
  logger::Log("Cloud API message of type:", std::get<cloud::Outgoing>(parsed).entity.type);
  Queue(response, std::get<cloud::Outgoing>(parsed));
}

void UploadMedia(Request& request, Response& response) {
  if (!AdmittedFor(request, response, request.Param("phone_number_id"))) return;
  auto fields = request.Fields();
  if (!fields) return Refuse(response, cloud::InvalidParameter("The upload is not a multipart form"));
  const UploadedFile* file = fields->File("file");
  if (file == nullptr || file->data.empty())
    return Refuse(response, cloud::MissingParameter("Param file is required"));
  const auto product = fields->Has("messaging_product") ? fields->Get("messaging_product")
                                                        : request.Query("messaging_product");
  if (product != "whatsapp")
    return Refuse(response, cloud::InvalidParameter(
                                "The parameter messaging_product is required and must be \"whatsapp\""));
  auto stored = utils::SaveUploadedBytes(file->data);
  if (!stored) {
    if (stored.error().code == "disk") return Refuse(response, cloud::Internal(stored.error().text));
    return Refuse(response, cloud::MediaUploadError(stored.error().code == "refused"
                                                        ? stored.error().text
                                                        : "The file is empty or of an unknown type"));
  }
  response.Send(200, nlohmann::json{{"id", stored->sid}}.dump(), kJson);
}

void GetMedia(Request& request, Response& response) {
  if (!Admitted(request, response) || !PhoneQueryAccepted(request, response)) return;
  const auto id = request.Param("media_id");
  // The Cloud API's nodes share one path shape: the phone number is one of them.
  if (cloud::IsOurPhoneNumberId(id)) return response.Send(200, cloud::PhoneNumberJson(), kJson);
  auto media = cloud::FindMedia(id);
  if (!media) return Refuse(response, cloud::Internal(media.error().text));
  if (!media->has_value()) return Refuse(response, cloud::UnknownObject(id));
  response.Send(200, cloud::MediaJson(**media, MediaUrl(request, id)), kJson);
}

void DeleteMedia(Request& request, Response& response) {
  if (!Admitted(request, response) || !PhoneQueryAccepted(request, response)) return;
  const auto id = request.Param("media_id");
  auto removed = media::RemoveMediaItem(id);
  if (!removed && removed.error().code == "not_found") return Refuse(response, cloud::UnknownObject(id));
  if (!removed && removed.error().code == "in_use")
    return Refuse(response, cloud::InvalidParameterValue(
                                "The media is attached to a message still waiting to be sent"));
  if (!removed) return Refuse(response, cloud::Internal(removed.error().text));
  response.Send(200, cloud::SuccessJson(), kJson);
}

void DownloadMedia(Request& request, Response& response) {
  if (!Admitted(request, response)) return;
  const auto id = request.Param("media_id");
  auto media = cloud::FindMedia(id);
  if (!media) return Refuse(response, cloud::Internal(media.error().text));
  const auto file =
      media->has_value() ? ResolveInside(utils::GetBaseUploadFolder(), (*media)->file_path) : std::nullopt;
  if (!file || !SendCallerFile(response, *file)) return Refuse(response, cloud::UnknownObject(id));
}

void SetRouter(Router& router) {
  const auto versioned = [](const std::map<std::string, std::string>& params) {
    const auto it = params.find("version");
    return it != params.end() && cloud::IsGraphVersion(it->second);
  };
  router.Get("/cloudapi/media/:media_id", DownloadMedia);
  router.AddIf({"POST"}, "/:version/:phone_number_id/messages", versioned, SendMessages);
  router.AddIf({"POST"}, "/:version/:phone_number_id/media", versioned, UploadMedia);
  router.AddIf({"GET"}, "/:version/:media_id", versioned, GetMedia);
  router.AddIf({"DELETE"}, "/:version/:media_id", versioned, DeleteMedia);
}

}  // namespace zelvora::appserver::api::cloudapi
