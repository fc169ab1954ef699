// app/modules/appserver/api/messagev2/message_handlers.cpp
#include "modules/appserver/api/messagev2/message_handlers.hpp"

#include <algorithm>
#include <optional>

#include "helper/mimetype.hpp"
#include "helper/random.hpp"
#include "helper/timeutil.hpp"
#include "modules/appserver/api/messagev2/media_source.hpp"
#include "modules/appserver/api/messagev2/recipients.hpp"
#include "modules/intake/form_value.hpp"
#include "modules/intake/message_kinds.hpp"
#include "modules/intake/message_target.hpp"
#include "modules/intake/send_time.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/media_intake.hpp"
#include "modules/utils/text_sanitize.hpp"
#include "modules/utils/uploads.hpp"

namespace zelvora::appserver::api::messagev2 {
namespace {

// Length of the tag made for a message that names none. A tag that is given but has no usable
// character gets its replacement inside GenerateTag, which has its own length.
constexpr std::size_t kDefaultTagChars = 8;

}  // namespace

helper::Result<nlohmann::json> ReplyDetails(const MessageEntity& entity, const std::string& address) {
  nlohmann::json details = nlohmann::json::object();
  if (!entity.has_reply) return details;
  auto id = intake::ReadReplyTarget(entity.reply_context);
  if (!id) return id.error();
  auto target = intake::ResolveTarget(*id, address, intake::TargetUse::kReply, "context.message_id");
  if (!target) return target.error();
  details["context"] = {{"message_id", *id}, {"target", std::move(*target)}};
  return details;
}

helper::Status CheckReplyTargets(const MessageEntity& entity, const std::vector<Destination>& destinations) {
  if (!entity.has_reply) return {};
  for (const Destination& destination : destinations) {
    for (const auto& [address, type] : getPhonesMap(destination.to, destination.recipient_type)) {
      if (auto reply = ReplyDetails(entity, address); !reply) return reply.error();
    }
  }
  return {};
}

helper::Result<HandlerResult> QueueForRecipients(const MessageEntity& entity,
                                                 const std::vector<Destination>& destinations,
                                                 const Outgoing& out, RequestContext& context) {
  HandlerResult result;
  std::int64_t send_after = helper::UnixTimestamp();
  if (!entity.date.empty()) {
    if (const auto at = intake::ParseSendDate(entity.date)) send_after = *at;
  }
  // The same for every destination: computed once, so a recipient costs only its own row.
  const std::string payload = GenericPayloadJson(entity);
  const std::vector<intake::DeliveryMeta> meta = DeliveryMetadata(entity);
  // Every destination is checked before any is planned: a message refused for one of them queues nothing.
  std::vector<intake::QueuedDelivery> planned;
  std::vector<MessageResponse> entries;
  std::vector<intake::RecipientRegistration> registrations;
  for (const Destination& destination : destinations) {
    const std::string commit_tag =
        GenerateTag(entity.tag.empty() ? helper::RandomStringWithLength(kDefaultTagChars) : entity.tag);
    for (const auto& [address, type] : getPhonesMap(destination.to, destination.recipient_type)) {
      if (!PhoneNumberIsValid(destination.to, destination.recipient_type)) {
        result.refused.push_back({address, type});
        continue;
      }
      std::optional<std::string> details;
      intake::SendOrder order;
      if (out.details) {
        auto fields = out.details(address);
        if (!fields) return fields.error();
        auto after = intake::OrderAfterTargets(*fields);
        if (!after) return after.error();
        order = *after;
        if (!fields->empty())
          details = fields->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      }
      registrations.push_back({address, out.registration_text});
      intake::NewDelivery delivery;
      delivery.sid = helper::UUIDv4();
      delivery.jid = address;
      delivery.message_type = out.message_type;
      delivery.content = out.content;
      delivery.attachment = out.attachment;
      delivery.attachment_name = out.attachment_name;
      delivery.details = std::move(details);
      delivery.priority = std::max<std::int64_t>(entity.priority, order.min_priority);
      delivery.commit_tag = commit_tag;
      delivery.payload = payload;
      delivery.send_after_unix = std::max(send_after, order.min_send_after_unix);
      entries.push_back({delivery.sid, out.message_type, address, type, commit_tag});
      planned.push_back({std::move(delivery), meta});
    }
  }
  for (auto& registration : registrations) context.write.registrations.push_back(std::move(registration));
  for (auto& delivery : planned) context.write.deliveries.push_back(std::move(delivery));
  result.queued = std::move(entries);
  return result;
}

namespace {

// The line breaks keep neighbouring fields apart, so id "ab" with link "c" differs from id "a"
// with link "bc". The caption is left out on purpose of sharing: the same file under two captions
// is stored once. The kind is part of the key because images and documents are stored by different
// functions.
std::string MediaKey(std::string_view kind, const MessageMedia& media) {
  return std::string(kind) + '\n' + media.id + '\n' + media.link + '\n' + media.filename + '\n' + media.raw;
}

// The media of this message, fetched once per request.
helper::Result<utils::MediaRecord> CachedMedia(std::string_view kind, const MessageMedia& media,
                                               RequestContext& context) {
  const std::string key = MediaKey(kind, media);
  if (const auto it = context.media.find(key); it != context.media.end()) return it->second;
  // Set once and then kept, so all media of a request use the same folder even when the request
  // runs past midnight.
  if (!context.day) context.day = utils::TodayUploadFolder();
  auto record = kind == "image" ? getImageModel(media, *context.day) : getMediaDocument(media, *context.day);
  // Errors and records with id 0 are not kept, so a later message with the same media tries again
  // instead of inheriting the miss.
  if (record && record->id != 0) context.media.emplace(key, *record);
  return record;
}

// Replies carry their target; other messages of the three kinds store no details, as they always did.
DetailsFor ReplyDetailsOf(const MessageEntity& entity) {
  if (!entity.has_reply) return nullptr;
  return [&entity](const std::string& address) { return ReplyDetails(entity, address); };
}

// Runs before MediaKey, so two links that differ only in what the sanitizer removes share one
// cache entry.
MessageMedia Sanitized(const MessageMedia& media) {
  MessageMedia out = media;  // raw data is passed on as received
  out.id = utils::SanitizeTextField(media.id);
  out.link = utils::SanitizeTextField(media.link);
  out.filename = utils::SanitizeTextField(media.filename);
  out.caption = utils::SanitizeTextField(media.caption);
  return out;
}

}  // namespace

helper::Result<HandlerResult> HandleTextMessage(const MessageEntity& entity,
                                                const std::vector<Destination>& destinations,
                                                RequestContext& context) {
  const std::string text = intake::Trimmed(utils::SanitizeTextField(entity.text_body));
  logger::Verbose("Text:", text);
  if (text.empty()) return HandlerResult{};
  return QueueForRecipients(entity, destinations,
                            {"text", text, text, std::nullopt, std::nullopt, ReplyDetailsOf(entity)},
                            context);
}

helper::Result<HandlerResult> HandleImageMessage(const MessageEntity& entity,
                                                 const std::vector<Destination>& destinations,
                                                 RequestContext& context) {
  const MessageMedia image = Sanitized(entity.image);
  if (auto quoted = CheckReplyTargets(entity, destinations); !quoted) return quoted.error();
  auto media = CachedMedia("image", image, context);
  if (!media || media->id == 0) {
    const std::string why = media ? "" : media.error().text;
    logger::Log("Invalid attachment:", why);
    if (!media) return media.error();
    return HandlerResult{};
  }
  const std::string caption = intake::Trimmed(image.caption);
  auto result = QueueForRecipients(
      entity, destinations,
      {"image", caption, caption, media->file_path, media->uploaded_filename, ReplyDetailsOf(entity)},
      context);
  if (!result) return result;
  logger::Log("successEntries", result->queued.size());
  logger::Log("failedEntries", result->refused.size());
  return result;
}

helper::Result<HandlerResult> HandleDocumentMessage(const MessageEntity& entity,
                                                    const std::vector<Destination>& destinations,
                                                    RequestContext& context) {
  const MessageMedia document = Sanitized(entity.document);
  if (auto quoted = CheckReplyTargets(entity, destinations); !quoted) return quoted.error();
  auto media = CachedMedia("document", document, context);
  if (!media) return media.error();
  if (media->id == 0) return HandlerResult{};
  std::string attachment_name;
  if (!document.filename.empty()) {
    auto detected = helper::DetectFileType(utils::GetBaseUploadFolder() + media->file_path);
    attachment_name =
        detected ? utils::NameWithExtension(document.filename, detected->extension) : document.filename;
  } else {
    attachment_name = media->file_name.empty() ? media->uploaded_filename : media->file_name;
  }
  return QueueForRecipients(entity, destinations,
                            {"document", intake::Trimmed(document.caption), "", media->file_path,
                             std::move(attachment_name), ReplyDetailsOf(entity)},
                            context);
}

}  // namespace zelvora::appserver::api::messagev2
